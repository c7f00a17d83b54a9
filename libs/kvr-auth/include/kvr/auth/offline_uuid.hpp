#pragma once
// The uuid of a player who plays without a server, derived from the name alone.

#include <string>
#include <string_view>

namespace kvr_auth {

// MD5 of "OfflinePlayer:" + name (exactly as given), with the version-3 and RFC 4122 variant
// bits set: 32 lower-case hexadecimal digits without hyphens.
[[nodiscard]] std::string offline_player_uuid(std::string_view name);

}  // namespace kvr_auth
