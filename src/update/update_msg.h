#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/client_options.h"

// The update datagram, exactly as it goes on the wire: no header, no gaps.
// The two integers are little-endian whatever the host's order; each text is
// NUL-terminated inside its field and the rest of the field is zero.
struct update_msg {
  unsigned char ver_msg[4];
  char login[32];
  char pass[32];
  char ip[16];
  char domena[64];
  unsigned char id_msg[4];
};

inline constexpr std::size_t update_msg_size = 152;
static_assert(sizeof(update_msg) == update_msg_size);
static_assert(offsetof(update_msg, ver_msg) == 0);
static_assert(offsetof(update_msg, login) == 4);
static_assert(offsetof(update_msg, pass) == 36);
static_assert(offsetof(update_msg, ip) == 68);
static_assert(offsetof(update_msg, domena) == 84);
static_assert(offsetof(update_msg, id_msg) == 148);

inline constexpr std::int32_t update_msg_version = 2;
inline constexpr std::int32_t update_msg_id = 1;

// The longest text each field holds, leaving room for its NUL.
inline constexpr std::size_t login_capacity = sizeof(update_msg::login) - 1;
inline constexpr std::size_t pass_capacity = sizeof(update_msg::pass) - 1;
inline constexpr std::size_t ip_capacity = sizeof(update_msg::ip) - 1;
inline constexpr std::size_t domena_capacity = sizeof(update_msg::domena) - 1;

// Fills all 152 bytes of `msg` from `options`. A text longer than its field
// is cut to the field's capacity; it never reaches the next field.
void encode_update_msg(const client_options& options, update_msg& msg);

// Reads back one of the record's little-endian integers.
std::int32_t load_le32(const unsigned char (&bytes)[4]);
