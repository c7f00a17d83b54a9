/*
 * Text helpers for addresses and JSON: percent-encoding of one component, quoting as a JSON
 * string, and a check for an http or https address.
 */
#include "kvr/resource/url_text.hpp"

#include "kvr/core/json.hpp"

#include "ascii.hpp"

namespace kvr_resource {

std::string percent_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(ch);
    } else {
      // Bytes are escaped one by one, high half first: a space becomes %20, and a two-byte UTF-8
      // letter becomes two escapes.
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string json_string_text(std::string_view text) {
  std::string out;
  kvr_core::json::append_json_string(out, text);
  return out;
}

bool is_http_url(std::string_view url) noexcept {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.size() > scheme.size() && detail::equals_ignoring_ascii_case(url.substr(0, scheme.size()), scheme)) {
      return true;
    }
  }
  return false;
}

}  // namespace kvr_resource
