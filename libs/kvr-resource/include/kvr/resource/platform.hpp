#pragma once
// What a platform request needs of the rest of the program: the endpoint table (the API and
// file CDN bases) and the one GET over the official host and the mod-platform mirror.

#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "kvr/core/app_error.hpp"
#include "kvr/source/endpoints.hpp"

namespace kvr_resource {

// The body text of one platform address, or the request's error. With `curseforge_mirror_only`
// no candidate on CurseForge's own hosts may be asked.
using PlatformFetch =
    std::function<boost::asio::awaitable<kvr_core::Result<std::string>>(std::string url, bool curseforge_mirror_only)>;

struct PlatformAccess {
  const kvr_source::Endpoints* endpoints = nullptr;
  PlatformFetch fetch;
};

// Which view reads a project reply; it names the reply in a parse error.
enum class ProjectUse : std::uint8_t { Detail, Dependency };

}  // namespace kvr_resource
