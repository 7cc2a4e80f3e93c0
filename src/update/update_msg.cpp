#include "update/update_msg.h"

namespace {

void store_le32(unsigned char (&bytes)[4], std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
  }
}

}  // namespace

std::int32_t load_le32(const unsigned char (&bytes)[4]) {
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    bits |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  }
  return static_cast<std::int32_t>(bits);
}

// The six fields cover the record without a gap, and each store writes every
// byte of its field, so nothing is left over from an earlier pass.
void encode_update_msg(const client_options& options, update_msg& msg) {
  store_le32(msg.ver_msg, update_msg_version);
  store_le32(msg.id_msg, update_msg_id);
  store_text(msg.login, options.login);
  store_text(msg.pass, options.pass);
  store_text(msg.domena, options.domena);
  store_text(msg.ip, options.ip);
}
