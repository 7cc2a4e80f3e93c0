#pragma once

#include <cstdio>

#include "settings/client_options.h"

// Reads the password from the first line of the file at `path` into `pass`.
// The line ends at a line feed, or at a carriage return and a line feed, as
// in a file written on Windows: neither belongs to the password. The line
// may come in pieces, from a pipe or a FIFO. A line longer than `pass`
// holds is kept as far as it goes, to be refused later as too long.
//
// Yields false, and says why, when the file cannot be read (on standard
// error, in the manner of perror) or its first line is empty (on `out`).
bool read_password_file(const char* path, char (&pass)[option_text_size], std::FILE* out);
