#pragma once

#include <cstdint>
#include <cstdio>
#include <variant>

#include "exit_status.h"

// Every text setting is kept in a buffer of this size: at most 99 bytes of
// the argument and a terminating NUL.
inline constexpr std::size_t option_text_size = 100;

// The run settings, built once from the command line and never changed
// afterwards, so every datagram of a run is the same.
struct client_options {
  char login[option_text_size] = {};
  char pass[option_text_size] = {};
  char domena[option_text_size] = {};
  char ip[option_text_size] = "0.0.0.0";
  bool verbose = false;
  bool background = false;
  // With background: the passes run in the calling process, for a
  // supervisor that holds it (-f). Without background it changes nothing.
  bool foreground = false;
  // Meaningful only when background is on.
  std::int32_t interval_minutes = 0;
};

// The smallest interval that background mode accepts, in minutes.
inline constexpr std::int32_t min_interval_minutes = 5;

// Scans the command line into the run settings and checks them. Whatever
// the scan has to say (the usage, the version banner, the complaints about
// the values) is written on `out`; getopt's own diagnostics go to standard
// error. Yields the settings, or the status that the process is to end with.
//
// The bytes of the -p value are wiped from argv once copied, so that the
// password does not stay in the process list. -P FILE takes the password
// from the first line of FILE instead, read while the command line is
// scanned; a file that cannot be read is reported on standard error, in the
// manner of perror, and one without a password on `out`.
std::variant<client_options, exit_status> parse_command_line(int argc, char** argv,
                                                             std::FILE* out = stdout);
