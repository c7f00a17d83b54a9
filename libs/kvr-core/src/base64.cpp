#include "kvr/core/base64.hpp"

#include <sodium.h>

namespace kvr_core {
namespace {

int sodium_variant(Base64Variant v) {
  switch (v) {
    case Base64Variant::Standard: return sodium_base64_VARIANT_ORIGINAL;
    case Base64Variant::StandardUnpadded: return sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    case Base64Variant::UrlSafe: return sodium_base64_VARIANT_URLSAFE;
    case Base64Variant::UrlSafeUnpadded: break;
  }
  return sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, Base64Variant variant) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // No characters are ignored; the decoder refuses non-zero padding bits and bad padding, and
  // `end` shows whether it stopped before the end of the text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end, sodium_variant(variant)) != 0)
    return std::nullopt;
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes, Base64Variant variant) {
  const int v = sodium_variant(variant);
  std::string out(sodium_base64_encoded_len(bytes.size(), v), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), v);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace kvr_core
