/*
 * Derives an offline player's uuid from the MD5 of a fixed prefix and the name, so equal names
 * give equal uuids and a change of case gives another.
 */
#include "kvr/auth/offline_uuid.hpp"

#include "kvr/core/digest.hpp"

namespace kvr_auth {

namespace {
// Expects 0-9 or a-f; an upper-case 'A' would give -22.
int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }
char hex_digit(int v) { return "0123456789abcdef"[v & 0xF]; }
}  // namespace

std::string offline_player_uuid(std::string_view name) {
  std::string text = "OfflinePlayer:";
  text += name;
  std::string hex = kvr_core::hex_digest(kvr_core::DigestKind::Md5, text);
  // Byte 6 is digits 12-13, byte 8 digits 16-17.
  const int b6 = (hex_value(hex[12]) << 4 | hex_value(hex[13]));
  const int b8 = (hex_value(hex[16]) << 4 | hex_value(hex[17]));
  // Sets version 3 and the variant bits: 0xAB becomes 0x3B here, and 0xFF becomes 0xBF below.
  const int v6 = (b6 & 0x0F) | 0x30;
  const int v8 = (b8 & 0x3F) | 0x80;
  hex[12] = hex_digit(v6 >> 4);
  hex[13] = hex_digit(v6);
  hex[16] = hex_digit(v8 >> 4);
  hex[17] = hex_digit(v8);
  return hex;
}

}  // namespace kvr_auth
