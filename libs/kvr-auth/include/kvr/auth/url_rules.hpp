#pragma once
// Which addresses the accounts subsystem may fetch from.

#include <string_view>

namespace kvr_auth {

// An absolute http or https URL with a host (texture images).
[[nodiscard]] bool is_web_url(std::string_view url);

// An authentication server is reached over https; plain http only on this machine
// (localhost, 127.0.0.0/8, ::1).
[[nodiscard]] bool auth_server_url_allowed(std::string_view url);

}  // namespace kvr_auth
