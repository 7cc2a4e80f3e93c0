#pragma once

// Foreground mode (-f with -b), for a supervisor that holds the process: a
// container engine, Kubernetes, procd, runit, s6, systemd Type=exec. The
// passes run in the calling process, and SIGTERM or SIGINT ends it at once
// with status 0, also as PID 1 of a PID namespace, where a signal without a
// handler is not delivered.
void stay_in_foreground();

// A stop that comes while a pass is under way (fill, trace line, send)
// waits for the pass to end, so that the datagram and its line go out whole
// or not at all; it then ends the process in end_of_pass.
void start_of_pass();
void end_of_pass();
