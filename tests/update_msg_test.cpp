#include "update/update_msg.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "fixtures/expected_datagram.h"

namespace {

using bytes = std::array<unsigned char, update_msg_size>;

std::string encoded(const client_options& options) {
  update_msg msg;
  std::memset(&msg, 0xAA, sizeof msg);  // whatever encoding leaves is visible
  encode_update_msg(options, msg);
  return {reinterpret_cast<const char*>(&msg), sizeof msg};
}

// clang-format off
const bytes golden = {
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

const std::string golden_text(reinterpret_cast<const char*>(golden.data()), golden.size());

TEST(update_msg, matches_the_golden_bytes) {
  const client_options options{
      .login = "jan", .pass = "tajne", .domena = "dom.example", .ip = "192.0.2.7"};
  EXPECT_EQ(encoded(options), golden_text);
}

// Every other test, here and end to end, builds what it expects with it.
TEST(update_msg, expected_datagram_builder_matches_the_golden_bytes) {
  EXPECT_EQ(expected_datagram("jan", "tajne", "dom.example", "192.0.2.7"), golden_text);
}

TEST(update_msg, defaults_send_only_the_integers_and_the_zero_address) {
  EXPECT_EQ(encoded(client_options{}), expected_datagram("", "", ""));
}

TEST(update_msg, texts_go_out_as_their_bytes) {
  const client_options options{.login = "\xb3\xf3\xb6"};  // ISO-8859-2, not converted
  EXPECT_EQ(encoded(options), expected_datagram("\xb3\xf3\xb6", "", ""));
}

// However long a text is, it fills at most its field less the NUL and never
// touches a neighbour.
TEST(update_msg, texts_stop_at_their_field) {
  struct field_case {
    char (client_options::*setting)[option_text_size];
    std::size_t capacity;
    std::string (*datagram_with)(const std::string& text);
  };
  const field_case fields[] = {
      {&client_options::login, 31,
       [](const std::string& t) { return expected_datagram(t, "", ""); }},
      {&client_options::pass, 31,
       [](const std::string& t) { return expected_datagram("", t, ""); }},
      {&client_options::ip, 15,
       [](const std::string& t) { return expected_datagram("", "", "", t); }},
      {&client_options::domena, 63,
       [](const std::string& t) { return expected_datagram("", "", t); }},
  };
  for (const auto& field : fields) {
    for (const std::size_t length : {field.capacity, field.capacity + 1, option_text_size - 1}) {
      SCOPED_TRACE("capacity " + std::to_string(field.capacity) + ", length " +
                   std::to_string(length));
      client_options options;
      store_text(options.*field.setting, std::string(length, 'x').c_str());
      EXPECT_EQ(encoded(options), field.datagram_with(std::string(field.capacity, 'x')));
    }
  }
}

}  // namespace
