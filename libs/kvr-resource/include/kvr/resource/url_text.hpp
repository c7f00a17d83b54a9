#pragma once
// Text work on the addresses of platform requests and on the addresses their replies give.

#include <string>
#include <string_view>

namespace kvr_resource {

// A-Z, a-z, 0-9 and "-._~" kept; every other byte as "%" and two upper-case hex digits.
[[nodiscard]] std::string percent_encode_component(std::string_view text);

// The text as one JSON string, quotes included: only '"', '\' and control characters change
// (ill-formed UTF-8 becomes U+FFFD).
[[nodiscard]] std::string json_string_text(std::string_view text);

// "http://" or "https://" in any letter case, followed by something.
[[nodiscard]] bool is_http_url(std::string_view url) noexcept;

}  // namespace kvr_resource
