#pragma once
// Mods of the two platforms as the page sees them: the search page, the install targets and the
// installation of one file into a version's mods folder or a chosen folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <kvr/core/app_error.hpp>
#include <kvr/core/config.hpp>
#include <kvr/core/paths.hpp>
#include <kvr/core/runtime_fwd.hpp>
#include <kvr/download/job.hpp>
#include <kvr/download/engine.hpp>
#include <kvr/resource/curseforge/records.hpp>
#include <kvr/resource/modrinth/records.hpp>
#include <kvr/resource/platform.hpp>
#include <kvr/resource/resource_file.hpp>
#include <kvr/service/resource_groups.hpp>
#include <kvr/service/sources.hpp>
#include <kvr/service/version_list.hpp>
#include <kvr/service/versions.hpp>

namespace kvr_core {
class AsyncSemaphore;
}

namespace kvr_service::resources {

using kvr_resource::InstallTarget;
using kvr_resource::ResourceFile;
using kvr_resource::ResourceSource;

struct ResourceHit {
  ResourceSource source = ResourceSource::Modrinth;
  std::string id;
  std::string url;
  std::string title;
  std::string description;
  std::string author;
  std::optional<std::string> icon_url;
  std::uint64_t downloads = 0;
  std::optional<std::string> updated;
  std::vector<std::string> loaders;
  friend bool operator==(const ResourceHit&, const ResourceHit&) = default;
};

struct ResourceSearchPage {
  std::vector<ResourceHit> items;
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  bool has_more = false;
  friend bool operator==(const ResourceSearchPage&, const ResourceSearchPage&) = default;
};

struct ResourceLink {
  std::string label;
  std::string url;
  friend bool operator==(const ResourceLink&, const ResourceLink&) = default;
};

struct ResourceGalleryItem {
  std::string url;
  std::optional<std::string> title;
  friend bool operator==(const ResourceGalleryItem&, const ResourceGalleryItem&) = default;
};

struct ResourceProject {
  ResourceSource source = ResourceSource::Modrinth;
  std::string id;
  std::string url;
  std::string title;
  std::string description;
  std::optional<std::string> body;
  std::optional<std::string> icon_url;
  std::string author;
  std::uint64_t downloads = 0;
  std::uint64_t followers = 0;
  std::optional<std::string> published;
  std::optional<std::string> updated;
  std::vector<std::string> categories;
  std::vector<std::string> loaders;
  std::optional<std::string> client_side;
  std::optional<std::string> server_side;
  std::optional<std::string> license;
  std::vector<ResourceGalleryItem> gallery;
  std::vector<ResourceLink> links;
  friend bool operator==(const ResourceProject&, const ResourceProject&) = default;
};

struct ResourceDependency {
  ResourceHit project;
  kvr_resource::RelationKind relation = kvr_resource::RelationKind::Required;
  std::optional<ResourceFile> file;
  bool installed = false;
  std::optional<std::string> reason;
  friend bool operator==(const ResourceDependency&, const ResourceDependency&) = default;
};

struct ResourceFileList {
  std::vector<ResourceFile> items;
  std::optional<std::string> default_file_id;
  std::vector<ResourceDependency> dependencies;
  bool truncated = false;
  friend bool operator==(const ResourceFileList&, const ResourceFileList&) = default;
};

// Dependencies resolved side by side, at most this many at once.
inline constexpr std::size_t kDependenciesInFlight = 8;

// An install target with whether one of the project's files for it is in its mods folder.
struct ProjectTarget {
  InstallTarget target;
  bool installed = false;
  friend bool operator==(const ProjectTarget&, const ProjectTarget&) = default;
};

// The page's forms: every key in its order, absent values as null.
[[nodiscard]] std::string resource_search_page_json_text(const ResourceSearchPage& page);
[[nodiscard]] std::string install_targets_json_text(const std::vector<InstallTarget>& targets);
[[nodiscard]] std::string resource_project_json_text(const ResourceProject& project);
[[nodiscard]] std::string project_targets_json_text(const std::vector<ProjectTarget>& targets);
[[nodiscard]] std::string resource_dependencies_json_text(const std::vector<ResourceDependency>& dependencies);
[[nodiscard]] std::string resource_file_list_json_text(const ResourceFileList& list);

// The newest fitting release, else beta, else alpha, else the first fitting file.
[[nodiscard]] std::optional<ResourceFile> pick_best_file_for_target(const std::vector<ResourceFile>& files,
                                                                    std::string_view game_version,
                                                                    std::string_view loader);

inline constexpr std::uint64_t kSearchPageSize = 20;
inline constexpr std::string_view kModrinthSite = "https://modrinth.com";
inline constexpr std::string_view kCurseForgeSite = "https://www.curseforge.com";

// "modrinth" or "curseforge", exactly.
[[nodiscard]] kvr_core::Result<ResourceSource> parse_resource_source(std::string_view text);
// The last component of a platform's file name when it is a safe name, else "mod.jar".
[[nodiscard]] std::string safe_mod_file_name(std::string_view name);
// The first candidate of a platform address under the metadata source settings.
[[nodiscard]] std::string preferred_resource_url(const sources::SourceAccess& access, std::string_view url);
[[nodiscard]] ResourceHit curseforge_entry_to_hit(const sources::SourceAccess& access,
                                                  const kvr_resource::curseforge::Entry& entry);
[[nodiscard]] ResourceHit modrinth_hit_to_resource_hit(const sources::SourceAccess& access,
                                                       const kvr_resource::modrinth::Hit& hit);
// None when both addresses are empty.
[[nodiscard]] std::optional<ResourceGalleryItem> modrinth_gallery_to_item(const sources::SourceAccess& access,
                                                                          const kvr_resource::modrinth::GalleryEntry& entry);
[[nodiscard]] std::optional<ResourceGalleryItem> curseforge_screenshot_to_item(
    const sources::SourceAccess& access, const kvr_resource::curseforge::Screenshot& screenshot);
[[nodiscard]] ResourceHit modrinth_project_to_hit(const sources::SourceAccess& access,
                                                  const kvr_resource::modrinth::ProjectEntry& project);
[[nodiscard]] ResourceProject modrinth_project_to_view(const sources::SourceAccess& access,
                                                       const kvr_resource::modrinth::ProjectEntry& project);
[[nodiscard]] ResourceProject curseforge_project_to_view(const sources::SourceAccess& access,
                                                         const kvr_resource::curseforge::Entry& entry);
// a + b, at most the largest count.
[[nodiscard]] constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a + b < a ? UINT64_MAX : a + b;
}
// The page holds a whole page and more hits lie beyond it.
[[nodiscard]] constexpr bool search_has_more(std::size_t items, std::uint64_t offset, std::uint64_t total) noexcept {
  return items == kSearchPageSize && saturating_add(offset, kSearchPageSize) < total;
}

// The installed versions that can take mods, last played first.
[[nodiscard]] std::vector<InstallTarget> collect_install_targets(const std::vector<versions::InstalledVersion>& installed);

struct ResourceServiceParts {
  kvr_core::DataDirs dirs;
  kvr_core::Runtime* runtime = nullptr;
  sources::SourceAccess sources;
  kvr_download::EngineContext download;
  std::shared_ptr<kvr_download::TaskRegistry> registry;
  std::function<kvr_core::Config()> read_config;
  // The version list, awaited.
  std::function<boost::asio::awaitable<kvr_core::Result<versions::VersionListView>>()> version_list;
};

struct SearchRequest {
  std::string source;
  std::string query;
  std::uint64_t offset = 0;
  std::string sort;
  std::optional<std::string> game_version;
  std::optional<std::string> loader;
};

struct InstallRequest {
  std::string source;
  std::string id;
  std::string file_id;
  std::optional<std::string> target_version_id;
  std::optional<std::string> target_dir;
};

class ResourceService {
 public:
  explicit ResourceService(ResourceServiceParts parts);
  // The platform access points at this object's own source access.
  ResourceService(const ResourceService&) = delete;
  ResourceService& operator=(const ResourceService&) = delete;

  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<ResourceSearchPage>> search_resources(SearchRequest request) const;
  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<ResourceProject>> load_resource_project(std::string source,
                                                                                               std::string id) const;
  // Every file of the project by game-version line; CurseForge in pages of 50, four at a time.
  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<VersionLineList>> resource_file_groups(std::string source,
                                                                                              std::string id) const;
  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<std::vector<ResourceFile>>> fetch_all_curseforge_files(
      std::string id) const;
  // One record per declared project (the file's own and repeats left out), in declared order.
  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<std::vector<ResourceDependency>>> resolve_dependencies(
      ResourceSource source, std::string project_id, std::vector<kvr_resource::DependencyRelation> relations,
      std::optional<InstallTarget> target) const;
  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<std::vector<ResourceDependency>>> resource_dependencies(
      std::string source, std::string id, std::string file_id, std::optional<std::string> target_version_id) const;
  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<ResourceFileList>> resource_files(
      std::string source, std::string id, std::optional<std::string> version_id, bool manual) const;
  // The release lines of the version list, newest first.
  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<std::vector<std::string>>> mod_version_lines() const;
  [[nodiscard]] std::vector<InstallTarget> install_targets() const;
  // The targets the project has files for, asked one after another.
  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<std::vector<ProjectTarget>>> resource_targets(
      std::string source, std::string id) const;
  // The version's game directory joined with "mods"; neither created nor checked.
  [[nodiscard]] kvr_core::Result<std::filesystem::path> version_mods_dir(std::string_view version_id) const;
  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<ResourceFile>> fetch_resource_file(ResourceSource source,
                                                                                          std::string id,
                                                                                          std::string file_id) const;
  // The task's first snapshot; every later one goes to `sink`.
  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<kvr_download::TaskProgress>> install_resource_file(
      InstallRequest request, kvr_download::ProgressSink sink) const;

 private:
  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<std::optional<ResourceDependency>>> resolve_dependency_project(
      ResourceSource source, kvr_resource::DependencyRelation relation, std::optional<InstallTarget> target,
      std::optional<std::filesystem::path> mods, std::shared_ptr<kvr_core::AsyncSemaphore> limit) const;

  ResourceServiceParts parts_;
  kvr_resource::PlatformAccess platform_;
};

}  // namespace kvr_service::resources
