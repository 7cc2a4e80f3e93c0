#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>  // and strnlen, from POSIX

// Every text setting is kept in a buffer of this size: at most 99 bytes of
// the argument and a terminating NUL.
inline constexpr std::size_t option_text_size = 100;

// The smallest interval that background and foreground mode accept, in
// minutes.
inline constexpr std::int32_t min_interval_minutes = 5;

enum class run_mode {
  once,        // one update, then the process ends
  background,  // -b: a child sends every interval; the command returns at once
  foreground,  // -f -b: the calling process itself sends every interval, for a
               // supervisor that holds it
};

// The run settings, built once from the command line and never changed
// afterwards, so every datagram of a run is the same.
struct client_options {
  char login[option_text_size] = {};
  char pass[option_text_size] = {};
  char domena[option_text_size] = {};
  char ip[option_text_size] = "0.0.0.0";
  bool verbose = false;
  run_mode mode = run_mode::once;
  // Meaningful only when mode is not once.
  std::int32_t interval_minutes = 0;

  bool operator==(const client_options&) const = default;
};

// Copies `text` into `field`, cut to leave room for the NUL, and zeroes the
// rest of the field, so that a shorter value replaces a longer one whole.
template <std::size_t field_size>
void store_text(char (&field)[field_size], const char* text) {
  const std::size_t length = strnlen(text, field_size - 1);
  std::memcpy(field, text, length);
  std::memset(field + length, 0, field_size - length);
}
