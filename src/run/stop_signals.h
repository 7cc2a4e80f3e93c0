#pragma once

#include <signal.h>

// Foreground mode, for a supervisor that holds the process (a container
// engine, Kubernetes, procd, runit, s6, systemd Type=exec): from now on
// SIGTERM and SIGINT end the process at once with status 0, also during a
// pause or a wait for the name server. They get a handler rather than
// their default action because the kernel delivers to PID 1 of a PID
// namespace only the signals that it handles.
void end_on_stop_signals();

// While one lives, SIGTERM and SIGINT are held back: a stop that comes
// during a pass lets the datagram and its trace line go out whole, and ends
// the process as soon as the pass is over. Holds nothing when `hold` is
// false.
class stop_signals_held {
 public:
  explicit stop_signals_held(bool hold);
  ~stop_signals_held();
  stop_signals_held(const stop_signals_held&) = delete;
  stop_signals_held& operator=(const stop_signals_held&) = delete;

 private:
  bool hold_;
  sigset_t before_;
};
