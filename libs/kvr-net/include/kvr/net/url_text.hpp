#pragma once
// Text work on URLs for what users and logs see.

#include <string>
#include <string_view>

namespace kvr_net {

// The URL without its user information ("user:pass@" before the host); every URL that is
// shown or logged goes through this.
[[nodiscard]] std::string redact_url(std::string_view url);

// The host part of a URL for failure lines: after "://" (if any), up to the first "/". Port
// and query text stay; user information is removed.
[[nodiscard]] std::string url_host_part(std::string_view url);

}  // namespace kvr_net
