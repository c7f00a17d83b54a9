#pragma once
// A project's files on either platform, newest first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kvr/core/app_error.hpp"
#include "kvr/resource/platform.hpp"
#include "kvr/resource/resource_file.hpp"

namespace kvr_resource {

// Modrinth: every version with a file, cut to `limit`. CurseForge: the first page of at most
// 50 files (the limit sets its size).
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<std::vector<ResourceFile>>> fetch_project_files(
    const PlatformAccess& access, ResourceSource source, std::string project_id, std::optional<std::string> game_version,
    std::optional<std::string> loader, std::optional<std::uint64_t> limit);

}  // namespace kvr_resource
