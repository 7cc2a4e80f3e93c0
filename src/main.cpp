/*
 * Scans the command line, ends early if that yields a status, and otherwise sends updates, in a
 * forked child under -b alone.
 */
#include <variant>

#include "cli/command_line.h"
#include "run/background.h"
#include "run/run_updates.h"

int main(int argc, char** argv) {
  const auto scanned = parse_command_line(argc, argv);
  if (const auto* done = std::get_if<exit_status>(&scanned)) return done->value;
  const auto& options = *std::get_if<client_options>(&scanned);
  if (options.mode == run_mode::background) start_background(options);
  return run_updates(options);
}
