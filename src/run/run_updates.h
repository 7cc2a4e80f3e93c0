#pragma once

#include "settings/client_options.h"

// Looks up the update server, opens a UDP socket and sends the update
// datagram, with its trace line under -v: once, or every interval_minutes
// for as long as the process lives. In background mode it is called in the
// child that start_background made; in foreground mode a stop signal ends
// the process between two passes, with status 0.
//
// Returns the exit status of a one-shot run: status_success once the
// datagram is handed to the system, status_failure when it is not, and
// status_close_failed when the socket cannot be closed. A failed lookup or
// socket ends the process with status_failure. Otherwise it never returns.
int run_updates(const client_options& options);
