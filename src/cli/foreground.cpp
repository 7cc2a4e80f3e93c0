#include "cli/foreground.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "exit_status.h"

namespace {

// A stop is what the supervisor asked for, so it is a success. _exit writes
// nothing more: a line that is not finished stays unwritten.
extern "C" void stop(int) { _exit(status_success); }

}  // namespace

void stay_in_foreground() {
  // Into a pipe, standard output would otherwise be written in blocks: a
  // trace line every few minutes would reach a supervisor's log hours late.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  struct sigaction action = {};
  action.sa_handler = stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

void hold_stop_signals(bool hold) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &signals, nullptr);
}
