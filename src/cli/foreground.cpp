#include "cli/foreground.h"

#include <signal.h>
#include <unistd.h>

#include "exit_status.h"

namespace {

volatile sig_atomic_t in_pass = 0;
volatile sig_atomic_t stop_asked = 0;

// A stop is what the supervisor asked for, so it is a success. _exit writes
// nothing more and breaks off a sleep or a wait for the name server at once.
extern "C" void stop(int) {
  if (in_pass) {
    stop_asked = 1;
    return;
  }
  _exit(status_success);
}

}  // namespace

void stay_in_foreground() {
  // The mask stays empty: the handler does too little to need one.
  struct sigaction action = {};
  action.sa_handler = stop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

void start_of_pass() { in_pass = 1; }

void end_of_pass() {
  in_pass = 0;
  if (stop_asked) _exit(status_success);
}
