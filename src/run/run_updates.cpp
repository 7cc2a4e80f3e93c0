#include "run/run_updates.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "exit_status.h"
#include "run/stop_signals.h"
#include "update/update_msg.h"
#include "update/update_sender.h"

namespace {

constexpr std::uint64_t seconds_per_minute = 60;

// The longest single sleep asked of the system; longer pauses take several.
constexpr std::uint64_t longest_sleep_seconds = INT32_MAX;

// Fills the datagram, prints its trace line and sends it. Whether the
// system took it.
bool send_one(const client_options& options, const update_server& server, update_msg& msg) {
  encode_update_msg(options, msg);
  if (options.verbose) print_trace(msg);
  // Into a pipe, the line would otherwise reach a supervisor's log hours late.
  if (options.mode == run_mode::foreground) std::fflush(stdout);
  return send_update(server, msg);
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

}  // namespace

int run_updates(const client_options& options) {
  const bool foreground = options.mode == run_mode::foreground;
  if (foreground) end_on_stop_signals();
  const update_server server = open_update_server();
  update_msg msg;

  if (options.mode == run_mode::once) {
    const bool sent = send_one(options, server, msg);
    const bool closed = close_update_server(server);
    if (!sent) return status_failure;
    return closed ? status_success : status_close_failed;
  }

  // Widened before multiplying: the largest interval does not fit 32 bits.
  const std::uint64_t pause_seconds =
      static_cast<std::uint64_t>(options.interval_minutes) * seconds_per_minute;
  for (;;) {
    {
      const stop_signals_held held(foreground);
      send_one(options, server, msg);
    }
    pause_for(pause_seconds);
  }
}
