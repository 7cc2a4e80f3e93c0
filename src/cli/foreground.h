#pragma once

// Foreground mode (-f with -b), for a supervisor that holds the process: a
// container engine, Kubernetes, procd, runit, s6, systemd Type=exec. The
// passes run in the calling process, each line of standard output is
// written as soon as it ends, and SIGTERM or SIGINT ends the process at
// once with status 0, also as PID 1 of a PID namespace, where a signal
// without a handler is not delivered.
void stay_in_foreground();

// While one of these lives, SIGTERM and SIGINT wait: a pass that has begun
// (fill, trace line, send) is finished before the process ends. A signal
// that came in the meantime ends it when this goes.
class stop_signals_held {
 public:
  stop_signals_held();
  ~stop_signals_held();
  stop_signals_held(const stop_signals_held&) = delete;
  stop_signals_held& operator=(const stop_signals_held&) = delete;
};
