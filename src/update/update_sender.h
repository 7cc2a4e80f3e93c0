#pragma once

struct client_options;

// Looks up the update server, opens a UDP socket and sends the update
// datagram: once, or in background mode every interval_minutes minutes for
// as long as the process lives. Returns the exit status of a one-shot run:
// success once the datagram is handed to the system, failure when it is not,
// and status_close_failed when the socket cannot be closed. A failed lookup
// or socket ends the process with status_failure; in background mode it
// never returns.
int run_updates(const client_options& options);
