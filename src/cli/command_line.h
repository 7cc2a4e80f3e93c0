#pragma once

#include <cstdio>
#include <variant>

#include "exit_status.h"
#include "settings/client_options.h"

// Scans the command line into the run settings and checks them. Whatever
// the scan has to say (the usage, the version banner, the complaints about
// the values) is written on `out`; getopt's own diagnostics go to standard
// error. Yields the settings, or the status that the process is to end with.
//
// The bytes of the -p value are wiped from argv once copied, so that the
// password does not stay in the process list. -P FILE takes the password
// from the first line of FILE instead (read_password_file), read while the
// command line is scanned.
std::variant<client_options, exit_status> parse_command_line(int argc, char** argv,
                                                             std::FILE* out = stdout);
