#pragma once

struct client_options;

// Looks up the update server, opens a UDP socket and sends the update
// datagram: once, or in background mode every interval_minutes minutes for
// as long as the process lives. Returns the exit status of a one-shot run:
// 0 once the datagram is handed to the system, 1 when it is not, and -1
// (status 255) when the socket cannot be closed. A failed lookup or socket
// ends the process with status 1; in background mode it never returns.
int run_updates(const client_options& options);

// Reports the failed system call as "text: system's error text" on standard
// error, then ends the process with status 1.
[[noreturn]] void fail_with_system_error(const char* text);
