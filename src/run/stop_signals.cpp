#include "run/stop_signals.h"

#include <unistd.h>

#include "exit_status.h"

namespace {

// A stop is what the supervisor asked for, so it is a success. _exit writes
// nothing more, and breaks off a sleep or a wait for the name server at once.
extern "C" void end_now(int) { _exit(status_success); }

sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

}  // namespace

void end_on_stop_signals() {
  struct sigaction action = {};
  action.sa_handler = end_now;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

stop_signals_held::stop_signals_held(bool hold) : hold_(hold), before_() {
  if (!hold_) return;
  const sigset_t signals = stop_signals();
  sigprocmask(SIG_BLOCK, &signals, &before_);
}

stop_signals_held::~stop_signals_held() {
  if (hold_) sigprocmask(SIG_SETMASK, &before_, nullptr);
}
