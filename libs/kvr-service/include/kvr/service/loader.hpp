#pragma once
// The mod loaders as the commands see them: the page's loader lists, and the resolution of a
// loader version into the complete version it makes (Fabric from its meta service, Forge and
// NeoForge from their installer jar, kept in the installer cache).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <kvr/core/app_error.hpp>
#include <kvr/core/version_detail.hpp>
#include <kvr/loader/addresses.hpp>
#include <kvr/loader/install_profile.hpp>
#include <kvr/loader/kinds.hpp>
#include <kvr/loader/version_lists.hpp>
#include <kvr/service/install.hpp>

namespace kvr_service::loader {

using kvr_loader::LoaderKind;

// The body of a binary document (an installer jar, its checksum) over the library sources of
// its official address, with retries.
using BinaryFetch =
    std::function<boost::asio::awaitable<kvr_core::Result<std::string>>(const std::string& official_url)>;

struct LoaderAccess {
  install::InstallAccess install;  // data root, metadata cache and fetch, version list
  kvr_loader::LoaderBases bases;
  BinaryFetch fetch_binary;
  boost::asio::thread_pool* blocking = nullptr;  // installer jar reading
};

inline constexpr std::string_view kFabricListKey = "loader:list:fabric";
inline constexpr std::string_view kForgeListKey = "loader:list:forge";
inline constexpr std::string_view kNeoForgeListKey = "loader:list:neoforge";
inline constexpr std::string_view kNeoForgeLegacyListKey = "loader:list:neoforge:legacy";

// Installers smaller than this are error pages, not jars.
inline constexpr std::uint64_t kMinInstallerBytes = 65536;

// `game` is required for Forge and NeoForge ("缺少原版版本").
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<kvr_loader::LoaderVersionList>> list_loader_versions(
    const LoaderAccess& access, std::string kind, std::optional<std::string> game);

struct ResolvedLoaderVersion {
  kvr_core::VersionDetail detail;         // the complete version
  kvr_core::VersionDetail loader_detail;  // the loader's own part
  std::string base_version;
  bool client_jar_present = false;
  std::optional<std::string> merged_json;  // absent when the version was already installed
  // Forge and NeoForge resolved from their installer; all absent for an installed version.
  std::optional<std::filesystem::path> installer_jar;
  std::optional<kvr_loader::InstallProfile> install_profile;
  std::optional<std::string> vanilla_json;
};

// The loader version's installed id (checked), for any kind.
[[nodiscard]] kvr_core::Result<std::string> loader_version_id(LoaderKind kind, std::string_view game_version,
                                                              std::string_view loader_version);

[[nodiscard]] boost::asio::awaitable<kvr_core::Result<ResolvedLoaderVersion>> resolve_loader_version(
    const LoaderAccess& access, std::string game_version, install::LoaderRef loader);
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<ResolvedLoaderVersion>> resolve_forgelike_version(
    const LoaderAccess& access, std::string game_version, install::LoaderRef loader);
// The version JSON text of an installed version, else of the version list's document (cached
// as "versions:text:<id>").
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<std::string>> read_version_descriptor(const LoaderAccess& access,
                                                                                          std::string id);
// `detail` without the libraries the installed base version lists (by full name).
[[nodiscard]] kvr_core::VersionDetail strip_base_libraries(const kvr_core::VersionDetail& detail,
                                                           const kvr_core::DataDirs& dirs, std::string_view base_id);

// The resolution in the form the install plan reads.
[[nodiscard]] install::ResolvedVersion plan_input(const ResolvedLoaderVersion& resolved);

// The preview of a loader version over a game version.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<install::InstallPreview>> loader_install_preview(
    const LoaderAccess& access, std::string game_version, install::LoaderRef loader);

[[nodiscard]] std::filesystem::path installer_cache_dir(const kvr_core::DataDirs& dirs);

}  // namespace kvr_service::loader
