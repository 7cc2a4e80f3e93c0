#include "update/update_sender.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "build_settings.h"
#include "cli/client_options.h"
#include "cli/foreground.h"
#include "exit_status.h"
#include "update/update_msg.h"

namespace {

// Stands in the trace line for the password, whatever its length.
constexpr char password_mask[] = "********";

// The longest single sleep asked of the system; longer pauses take several.
constexpr std::uint64_t longest_sleep_seconds = INT32_MAX;

constexpr std::uint64_t seconds_per_minute = 60;

sockaddr_in look_up_server() {
  sockaddr_in server{};
  const hostent* host = gethostbyname(update_host);
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_addr_list[0] == nullptr) {
    std::printf("gethostbyname error for host: %s\n", update_host);
    std::exit(status_failure);
  }
  server.sin_family = AF_INET;
  server.sin_port = htons(update_port);
  std::memcpy(&server.sin_addr, host->h_addr_list[0], sizeof server.sin_addr);
  return server;
}

void print_trace(const update_msg& msg) {
  std::printf(
      "wysy\xb3"
      "am: ver_msg=%d,login=%s,pass=%s,ip=%s,domena=%s,id_msg=%d\n",
      load_le32(msg.ver_msg), msg.login, password_mask, msg.ip, msg.domena, load_le32(msg.id_msg));
}

// Sleeps the whole of `seconds`, in as many calls as that takes: one call
// cannot sleep for ever, and a signal may cut one short.
void pause_for(std::uint64_t seconds) {
  while (seconds > 0) {
    const std::uint64_t chunk = seconds < longest_sleep_seconds ? seconds : longest_sleep_seconds;
    timespec left{static_cast<time_t>(chunk), 0};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
    seconds -= chunk;
  }
}

// Reports the failed system call as "text: system's error text" on standard
// error, then ends the process.
[[noreturn]] void fail_with_system_error(const char* text) {
  std::perror(text);
  std::exit(status_failure);
}

}  // namespace

int run_updates(const client_options& options) {
  const sockaddr_in server = look_up_server();
  const int sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) fail_with_system_error("client: can't open datagram socket");

  // Widened before multiplying: the largest interval does not fit 32 bits.
  const std::uint64_t pause_seconds =
      static_cast<std::uint64_t>(options.interval_minutes) * seconds_per_minute;
  update_msg msg;
  for (;;) {
    // In foreground mode a stop waits for the pass to end, and each trace
    // line is written as soon as it is printed: into a pipe it would
    // otherwise reach a supervisor's log hours late.
    const bool foreground = options.foreground && options.background;
    if (foreground) start_of_pass();
    encode_update_msg(options, msg);
    if (options.verbose) print_trace(msg);
    if (foreground) std::fflush(stdout);
    const bool sent = sendto(sock, &msg, sizeof msg, 0, reinterpret_cast<const sockaddr*>(&server),
                             sizeof server) >= 0;
    if (!sent) std::perror("client: can't send datagram");
    if (foreground) end_of_pass();
    if (!options.background) {
      const bool closed = close(sock) == 0;
      if (!sent) return status_failure;
      return closed ? status_success : status_close_failed;
    }
    pause_for(pause_seconds);
  }
}
