#pragma once
// Installing a game version: its resolution over the versions it inherits from, the list of
// files it needs (the install plan), the preview of that list, and the start of the install as
// one watched download task.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <kvr/core/app_error.hpp>
#include <kvr/core/json.hpp>
#include <kvr/core/paths.hpp>
#include <kvr/core/version_detail.hpp>
#include <kvr/download/job.hpp>
#include <kvr/download/task.hpp>
#include <kvr/loader/kinds.hpp>
#include <kvr/service/version_list.hpp>

namespace kvr_service::loader {
struct LoaderAccess;
}
namespace kvr_service::forgelike_install {
struct ForgelikeAccess;
}

namespace kvr_service::install {

// The loader choice of a preview or an install.
struct LoaderRef {
  std::string kind;
  std::string version;
  friend bool operator==(const LoaderRef&, const LoaderRef&) = default;
};

using kvr_loader::fabric_version_id;
using kvr_loader::forgelike_version_id;
using kvr_loader::LoaderKind;
using kvr_loader::parse_loader_kind;

struct ResolvedVersion {
  kvr_core::VersionDetail merged;
  kvr_core::VersionDetail own;
  std::optional<std::string> source_url;
  std::optional<std::string> source_sha1;  // the version list's digest of that document
  std::shared_ptr<const std::string> source_text;  // its bytes, when this resolution fetched them
  std::optional<std::string> parent_id;
  bool skip_client_jar = false;
};

enum class PlanEntryKind : std::uint8_t { VersionJson, ClientJar, Library, Natives, AssetIndex, Asset, Mod };

// One file of a plan; start_install_download turns a plan into a download job.
struct PlanEntry {
  std::filesystem::path destination;
  std::string url;  // the official address
  std::optional<std::string> sha1;
  std::uint64_t size = 0;
  PlanEntryKind kind = PlanEntryKind::Asset;
  // Its bytes when planning fetched them already (the version JSON, the asset index): the
  // download judges and writes them instead of asking for them again.
  std::shared_ptr<const std::string> body;
};

[[nodiscard]] std::string_view plan_entry_kind_key(PlanEntryKind kind) noexcept;    // "assetIndex"
[[nodiscard]] std::string_view plan_entry_kind_label(PlanEntryKind kind) noexcept;  // "资源索引"

struct InstallPlan {
  kvr_core::VersionDetail detail;
  std::string version_id;
  std::vector<PlanEntry> entries;  // unique destinations, by kind then destination
};

// What resolving and planning read of the application: the data root, the shared list loader
// (with its cache and fetch) and the official asset objects base (no trailing '/').
struct InstallAccess {
  kvr_core::DataDirs dirs;
  versions::ManifestAccess manifest;
  std::string asset_objects_base = "https://resources.download.minecraft.net";
};

// One version JSON by URL, with "versions:json:<id>" of the metadata cache in front.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<kvr_core::VersionDetail>> load_version_detail(
    const InstallAccess& access, std::string_view version_id, const std::string& url);
// The version's own JSON (disk, else the version list), merged over up to 7 ancestors.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<ResolvedVersion>> resolve_version(const InstallAccess& access,
                                                                                        std::string_view version_id);
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<InstallPlan>> plan_assets(const InstallAccess& access,
                                                                                std::string_view version_id,
                                                                                const ResolvedVersion& resolution);
using kvr_core::version_asset_index_id;
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<InstallPlan>> resolve_install_version(
    const InstallAccess& access, std::string_view version_id);

struct PreviewGroup {
  PlanEntryKind kind = PlanEntryKind::VersionJson;
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  friend bool operator==(const PreviewGroup&, const PreviewGroup&) = default;
};

struct InstallPreview {
  std::string version_id;
  std::optional<std::string> version_type;
  std::optional<std::string> release_time;
  std::optional<std::uint32_t> java_major;
  std::optional<std::string> main_class;
  std::vector<PreviewGroup> groups;
  std::uint64_t total_count = 0;
  std::uint64_t total_size = 0;
  bool installed = false;
};

[[nodiscard]] InstallPreview preview_from_plan(const InstallPlan& plan, std::optional<std::string> release_time,
                                               bool installed);
[[nodiscard]] std::string install_preview_json_text(const InstallPreview& preview);
// With a loader, `loaders` resolves it (the loader service of the application).
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<InstallPreview>> install_preview(
    const InstallAccess& access, std::string_view version_id, const std::optional<LoaderRef>& loader,
    const loader::LoaderAccess* loaders = nullptr);

// Version files written for an install.
[[nodiscard]] kvr_core::VoidResult write_version_json(const kvr_core::DataDirs& dirs, std::string_view id,
                                                      std::string_view text);
// Copies `source` over `destination` through a uniquely named temporary file beside it.
[[nodiscard]] kvr_core::IoResult<void> copy_file_durably(const std::filesystem::path& source,
                                                         const std::filesystem::path& destination);
// Copies the parent's client jar into the new version (through a temporary name); true when
// the new version then has one.
[[nodiscard]] bool reuse_vanilla_client_jar(const kvr_core::DataDirs& dirs, std::string_view parent_id,
                                            std::string_view new_id);

using kvr_download::ProgressSink;
using kvr_download::TaskProgress;

// Turns a plan into a running download task (with `parentId` when given) and returns its first
// snapshot; the application binds it to the download engine.
using PlanDownloadStart = std::function<kvr_core::Result<TaskProgress>(
    const InstallPlan& plan, const std::optional<std::string>& parent_id, const ProgressSink& sink)>;

struct StartAccess {
  InstallAccess install;
  std::shared_ptr<kvr_download::TaskRegistry> registry;
  PlanDownloadStart start_download;
  std::shared_ptr<const loader::LoaderAccess> loaders;  // resolves loader versions
  std::shared_ptr<const forgelike_install::ForgelikeAccess> forgelike;  // runs Forge and NeoForge installs
};

// Starts of one version id that arrive together share one outcome: the first claims the id,
// resolves and registers its task; the others wait for it and answer its snapshot.
class InstallStarts {
 public:
  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<TaskProgress>> start_version_install(
      const StartAccess& access, std::string_view version_id, const ProgressSink& sink);
  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<TaskProgress>> start_loader_install(
      const StartAccess& access, std::string_view version_id, const LoaderRef& loader, const ProgressSink& sink);

  // True while a start of the version is being prepared (before its task exists) or its task runs.
  [[nodiscard]] bool installing(const StartAccess& access, std::string_view version_id);
  // Runs `change` (a removal or rename of an installed version) while no start of that version
  // can begin; a start meanwhile is refused. `change` checks installing() itself.
  [[nodiscard]] kvr_core::VoidResult while_not_starting(std::string_view version_id,
                                                        const std::function<kvr_core::VoidResult()>& change);

  class Outcome;  // one start's result, awaited by the starts that joined it

 private:
  using StartBody = std::function<boost::asio::awaitable<kvr_core::Result<TaskProgress>>()>;
  // Runs `body` as the one start of `id`: a running task of the id is answered at once, and a
  // start that arrives while another is under way answers that one's outcome.
  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<TaskProgress>> claimed(const StartAccess& access,
                                                                               std::string id, StartBody body);

  std::mutex lock_;
  std::map<std::string, std::shared_ptr<Outcome>, std::less<>> pending_;
  // Versions being removed or renamed, with the number of changes of each.
  std::map<std::string, int, std::less<>> changing_;
};

}  // namespace kvr_service::install

KVR_JSON_RECORD(kvr_service::install::LoaderRef, "LoaderRef",
                kvr_core::json::field("kind", &kvr_service::install::LoaderRef::kind, kvr_core::json::required),
                kvr_core::json::field("version", &kvr_service::install::LoaderRef::version,
                                      kvr_core::json::required));
