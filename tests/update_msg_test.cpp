#include "update/update_msg.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "cli/client_options.h"

namespace {

using bytes = std::array<unsigned char, update_msg_size>;

bytes encoded(const client_options& options) {
  update_msg msg;
  std::memset(&msg, 0xAA, sizeof msg);  // whatever encoding leaves is visible
  encode_update_msg(options, msg);
  bytes out;
  std::memcpy(out.data(), &msg, sizeof msg);
  return out;
}

void set(char (&field)[option_text_size], const std::string& value) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, value.data(), value.size());
}

TEST(update_msg, golden_datagram) {
  client_options options;
  set(options.login, "jan");
  set(options.pass, "tajne");
  set(options.ip, "192.0.2.7");
  set(options.domena, "dom.example");

  // clang-format off
  const bytes expected = {
      // ver_msg: 2, little-endian
      0x02, 0x00, 0x00, 0x00,
      // login: "jan", then zeros to 32 bytes
      'j', 'a', 'n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // pass: "tajne", then zeros to 32 bytes
      't', 'a', 'j', 'n', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // ip: "192.0.2.7", then zeros to 16 bytes
      '1', '9', '2', '.', '0', '.', '2', '.', '7', 0, 0, 0, 0, 0, 0, 0,
      // domena: "dom.example", then zeros to 64 bytes
      'd', 'o', 'm', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // id_msg: 1, little-endian
      0x01, 0x00, 0x00, 0x00,
  };
  // clang-format on
  EXPECT_EQ(encoded(options), expected);
}

bytes default_datagram() {
  bytes expected{};
  expected[0] = 0x02;
  std::memcpy(&expected[68], "0.0.0.0", 7);
  expected[148] = 0x01;
  return expected;
}

TEST(update_msg, defaults_send_only_the_integers_and_the_zero_address) {
  EXPECT_EQ(encoded(client_options{}), default_datagram());
}

TEST(update_msg, texts_go_out_as_bytes) {
  client_options options;
  set(options.login, "\xb3\xf3\xb6");  // ISO-8859-2 letters, not converted
  bytes expected = default_datagram();
  std::memcpy(&expected[4], "\xb3\xf3\xb6", 3);
  EXPECT_EQ(encoded(options), expected);
}

// However long a text is, it fills at most its field less the NUL and never
// touches a neighbour.
TEST(update_msg, texts_stop_at_their_field) {
  struct field_case {
    char (client_options::*setting)[option_text_size];
    std::size_t offset;
    std::size_t size;
  };
  const field_case fields[] = {
      {&client_options::login, 4, 32},
      {&client_options::pass, 36, 32},
      {&client_options::ip, 68, 16},
      {&client_options::domena, 84, 64},
  };
  for (const auto& field : fields) {
    for (const std::size_t length : {field.size - 1, field.size, option_text_size - 1}) {
      SCOPED_TRACE("field at " + std::to_string(field.offset) + ", length " +
                   std::to_string(length));
      client_options options;
      set(options.*field.setting, std::string(length, 'x'));
      bytes expected = default_datagram();
      std::memset(&expected[field.offset], 0, field.size);
      std::memset(&expected[field.offset], 'x', field.size - 1);
      EXPECT_EQ(encoded(options), expected);
    }
  }
}

}  // namespace
