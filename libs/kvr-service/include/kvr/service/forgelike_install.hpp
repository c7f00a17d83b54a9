#pragma once
// Installing a Forge or NeoForge version as one tracked task: the installer resolved and checked,
// the files it reads downloaded inside the task, the installer run offline in a staging folder
// (standard input from /dev/null, its own process group, killed with that group on time-out or
// cancellation), its libraries adopted into the data root, then the version's remaining files
// handed to one download job under the same task id. The version JSON is written only once the
// installer has succeeded, so a failed install never looks installed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <kvr/core/app_error.hpp>
#include <kvr/core/config.hpp>
#include <kvr/core/library.hpp>
#include <kvr/core/runtime_fwd.hpp>
#include <kvr/download/job.hpp>
#include <kvr/download/task.hpp>
#include <kvr/net/source_settings.hpp>
#include <kvr/service/install.hpp>
#include <kvr/service/loader.hpp>
#include <kvr/source/endpoints.hpp>

namespace kvr_service::java {
struct JavaAccess;
}

namespace kvr_service::forgelike_install {

using kvr_download::ProgressSink;
using kvr_download::TaskProgress;

// Starts a plan's download job under a given task id (replacing that task's record).
using PlanDownloadAs = std::function<kvr_core::Result<TaskProgress>(
    const install::InstallPlan& plan, const std::string& parent_id, const std::string& task_id, const ProgressSink& sink)>;

struct ForgelikeAccess {
  std::shared_ptr<const loader::LoaderAccess> loaders;
  kvr_core::Runtime* runtime = nullptr;
  std::shared_ptr<kvr_download::TaskRegistry> registry;
  std::function<kvr_download::JobContext()> job_context;  // the engine and a copy of the settings
  const kvr_source::Endpoints* endpoints = nullptr;
  std::function<kvr_net::SourceSettings()> download_sources;
  std::function<const java::JavaAccess*()> java;  // detection and official runtimes
  std::function<kvr_core::Config()> read_config;
  PlanDownloadAs start_download_as;
  std::chrono::milliseconds installer_limit{600'000};
  std::chrono::milliseconds reader_drain{500};
};

// "forgelike-<version id>".
[[nodiscard]] std::string forgelike_task_id(std::string_view version_id);

// Registers the task (running, "正在准备安装器", parentId the game version), sends its first
// snapshot and spawns the job; a running task of the version is answered instead.
[[nodiscard]] TaskProgress start_forgelike_install(std::shared_ptr<const ForgelikeAccess> access, std::string game,
                                                   std::string version_id, install::LoaderRef loader,
                                                   ProgressSink sink);

[[nodiscard]] boost::asio::awaitable<kvr_core::VoidResult> run_forgelike_install(
    std::shared_ptr<const ForgelikeAccess> access, std::string task_id, std::string version_id, std::string game,
    install::LoaderRef loader, std::stop_token stop, ProgressSink sink);

struct InstallLibraryEntry {
  std::string path;  // below a libraries folder, '/'-separated
  std::optional<std::string> url;  // none: a file the installer must produce
  std::optional<std::string> sha1;
  std::uint64_t size = 0;
  friend bool operator==(const InstallLibraryEntry&, const InstallLibraryEntry&) = default;
};

// The first list, then the second; libraries without a safe path skipped; the first of one path wins.
[[nodiscard]] std::vector<InstallLibraryEntry> collect_install_libraries(const std::vector<kvr_core::Library>& first,
                                                                         const std::vector<kvr_core::Library>& second);

// Copies the installer's libraries into the data root: regular files only (links and other
// entries are left), each through a temporary name beside its target, a file of the same size
// at the target kept.
[[nodiscard]] kvr_core::VoidResult adopt_installer_libraries(const std::filesystem::path& source,
                                                             const std::filesystem::path& destination);

struct DependencyFile {
  std::filesystem::path destination;
  std::string url;
  std::optional<std::string> sha1;
  std::uint64_t size = 0;
};

[[nodiscard]] boost::asio::awaitable<kvr_core::VoidResult> download_install_dependencies(
    const ForgelikeAccess& access, std::vector<DependencyFile> files, const std::string& task_id,
    const std::string& version_id, const std::string& game, std::stop_token stop, const ProgressSink& sink);

void set_task_message(kvr_download::TaskRegistry& registry, std::string_view task_id, const ProgressSink& sink,
                      std::string message);

}  // namespace kvr_service::forgelike_install
