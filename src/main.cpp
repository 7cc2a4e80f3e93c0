#include <variant>

#include "cli/background.h"
#include "cli/client_options.h"
#include "cli/foreground.h"
#include "update/update_sender.h"

int main(int argc, char** argv) {
  const auto scanned = parse_command_line(argc, argv);
  if (const auto* done = std::get_if<exit_status>(&scanned)) return done->value;
  const auto& options = *std::get_if<client_options>(&scanned);

  if (options.background && options.foreground) {
    stay_in_foreground();
  } else if (options.background) {
    if (const auto done = start_background(options)) return done->value;
  }
  return run_updates(options);
}
