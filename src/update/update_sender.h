#pragma once

#include <netinet/in.h>

#include "update/update_msg.h"

// The update server, looked up, and the socket that sends to it.
struct update_server {
  sockaddr_in address;
  int socket;
};

// Looks up update_host, takes its first IPv4 address and opens an IPv4 UDP
// socket, neither bound nor connected. A failed lookup or socket is reported
// and ends the process with status_failure.
update_server open_update_server();

// Prints the trace line of `msg` on standard output. The password shows as
// a mask that does not depend on it, not even on its length.
void print_trace(const update_msg& msg);

// Sends the 152 bytes of `msg` to the server. When the system refuses, says
// why on standard error and yields false.
bool send_update(const update_server& server, const update_msg& msg);

// Whether the socket was closed.
bool close_update_server(const update_server& server);
