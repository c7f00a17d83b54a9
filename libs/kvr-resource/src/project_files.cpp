/*
 * Sends a request for a project's files to the CurseForge or the Modrinth fetch function, chosen
 * by the source, and passes that function's result or error back unchanged.
 */
#include "kvr/resource/project_files.hpp"

#include "kvr/resource/curseforge/requests.hpp"
#include "kvr/resource/modrinth/requests.hpp"

namespace kvr_resource {

boost::asio::awaitable<kvr_core::Result<std::vector<ResourceFile>>> fetch_project_files(
    const PlatformAccess& access, ResourceSource source, std::string project_id, std::optional<std::string> game_version,
    std::optional<std::string> loader, std::optional<std::uint64_t> limit) {
  if (source == ResourceSource::Curseforge) {
    co_return co_await curseforge::fetch_curseforge_files(access, std::move(project_id), std::move(game_version),
                                                          std::move(loader), limit);
  }
  // Whatever is not Curseforge ends up here, so a new source would be looked up on Modrinth until
  // it gets a branch above.
  co_return co_await modrinth::fetch_modrinth_versions(access, std::move(project_id), std::move(game_version),
                                                       std::move(loader), limit);
}

}  // namespace kvr_resource
