#pragma once
// Every API request to a resource platform (Modrinth, CurseForge) goes through here.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "kvr/core/app_error.hpp"
#include "kvr/resource/platform.hpp"
#include "kvr/service/sources.hpp"

namespace kvr_service::resources {

// The body text of the official API URL's answer over the official host and the mod-platform
// mirror; CurseForge is reached only through the mirror.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<std::string>> fetch_resource_platform(
    const sources::SourceAccess& access, std::string url, bool is_curseforge);

// The platform clients' way to the network: the access's endpoints and fetch_resource_platform.
// `access` must outlive what is returned.
[[nodiscard]] kvr_resource::PlatformAccess platform_access(const sources::SourceAccess& access);

}  // namespace kvr_service::resources
