/*
 * Resolves the update host, sends datagrams to it over one UDP socket and prints them with the
 * password masked. The lookup happens once, in open_update_server, so a long run keeps the first
 * address and socket. Setup failures end the process, while a failed send only yields false.
 */
#include "update/update_sender.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "build_settings.h"
#include "exit_status.h"

namespace {

// Stands in the trace line for the password, whatever its length.
constexpr char password_mask[] = "********";

// Reports the failed system call as "text: the system's error text" on
// standard error, then ends the process with status_failure.
[[noreturn]] void fail_with_system_error(const char* text) {
  std::perror(text);
  std::exit(status_failure);
}

}  // namespace

update_server open_update_server() {
  update_server server{};
  const hostent* host = gethostbyname(update_host);
  // Only an IPv4 address matches the four bytes that are copied into sin_addr below.
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_addr_list[0] == nullptr) {
    // gethostbyname reports its failures through h_errno, not errno, so perror would print an
    // unrelated reason here.
    std::printf("gethostbyname error for host: %s\n", update_host);
    std::exit(status_failure);
  }
  server.address.sin_family = AF_INET;
  server.address.sin_port = htons(update_port);
  std::memcpy(&server.address.sin_addr, host->h_addr_list[0], sizeof server.address.sin_addr);

  server.socket = socket(AF_INET, SOCK_DGRAM, 0);
  if (server.socket < 0) fail_with_system_error("client: can't open datagram socket");
  return server;
}

void print_trace(const update_msg& msg) {
  std::printf(
      "wysy\xb3"
      "am: ver_msg=%d,login=%s,pass=%s,ip=%s,domena=%s,id_msg=%d\n",
      load_le32(msg.ver_msg), msg.login, password_mask, msg.ip, msg.domena, load_le32(msg.id_msg));
}

bool send_update(const update_server& server, const update_msg& msg) {
  const auto* address = reinterpret_cast<const sockaddr*>(&server.address);
  // UDP brings no receipt: success means that the system took the 152 bytes, not that they
  // arrived.
  if (sendto(server.socket, &msg, sizeof msg, 0, address, sizeof server.address) < 0) {
    std::perror("client: can't send datagram");
    return false;
  }
  return true;
}

bool close_update_server(const update_server& server) { return close(server.socket) == 0; }
