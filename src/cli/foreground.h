#pragma once

// Foreground mode (-f with -b), for a supervisor that holds the process: a
// container engine, Kubernetes, procd, runit, s6, systemd Type=exec. The
// passes run in the calling process, each line of standard output is
// written as soon as it ends, and SIGTERM or SIGINT ends the process at
// once with status 0, also as PID 1 of a PID namespace, where a signal
// without a handler is not delivered.
void stay_in_foreground();

// While the stop signals are held, SIGTERM and SIGINT wait: a pass that has
// begun (fill, trace line, send) is finished before the process ends. A
// signal that came in the meantime ends it when they are let go.
void hold_stop_signals(bool hold);
