#pragma once
// The version list and installation as the commands see them: one object the application state
// holds, built over the shared network layer, answering each command as JSON text.
//
// Each operation is a coroutine of the runtime: it awaits the metadata it needs and never blocks
// its thread. The service must outlive every operation it started.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <kvr/core/app_error.hpp>
#include <kvr/core/config.hpp>
#include <kvr/core/metadata_cache.hpp>
#include <kvr/core/paths.hpp>
#include <kvr/core/runtime_fwd.hpp>
#include <kvr/download/engine.hpp>
#include <kvr/download/job.hpp>
#include <kvr/download/transport.hpp>
#include <kvr/service/install.hpp>
#include <kvr/service/loader.hpp>
#include <kvr/service/sources.hpp>

namespace kvr_service::java {
struct JavaAccess;
}

namespace kvr_service::install {

struct InstallServiceParts {
  kvr_core::DataDirs dirs;
  kvr_core::MetadataCache* cache = nullptr;
  kvr_core::Runtime* runtime = nullptr;
  sources::SourceAccess sources;  // endpoints, metadata client, probe slot, source choices
  kvr_download::EngineContext download;  // the application's download engine
  std::shared_ptr<kvr_download::TaskRegistry> registry;
  // A copy of the live settings (for the download section).
  std::function<kvr_core::Config()> read_config;
  // The Java service of the application (detection and official runtimes), once it is built.
  std::function<const java::JavaAccess*()> java;
  std::chrono::milliseconds installer_limit{600'000};  // a loader installer's run
};

class InstallService {
 public:
  explicit InstallService(InstallServiceParts parts);

  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<std::string>> version_list(bool force);
  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<std::string>> install_preview(std::string version_id,
                                                                                     std::optional<LoaderRef> loader);
  // The task's snapshot; every later snapshot goes to `sink`.
  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<std::string>> install_start(std::string version_id,
                                                                                   std::optional<LoaderRef> loader,
                                                                                   ProgressSink sink);
  // The page's list of one loader's versions.
  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<std::string>> loader_versions(std::string kind,
                                                                                     std::optional<std::string> game);
  [[nodiscard]] std::string install_tasks() const;
  [[nodiscard]] bool install_cancel(std::string_view task_id);
  [[nodiscard]] bool install_forget(std::string_view task_id);

  // An install of the version is being prepared or runs.
  [[nodiscard]] bool installing(std::string_view version_id) { return starts_.installing(access_, version_id); }
  // Runs a removal or rename of the version while no install of it can start.
  [[nodiscard]] kvr_core::VoidResult while_not_installing(std::string_view version_id,
                                                          const std::function<kvr_core::VoidResult()>& change) {
    return starts_.while_not_starting(version_id, change);
  }

  [[nodiscard]] const std::shared_ptr<kvr_download::TaskRegistry>& registry() const noexcept { return parts_.registry; }
  [[nodiscard]] const StartAccess& access() const noexcept { return access_; }

 private:
  InstallServiceParts parts_;
  StartAccess access_;
  InstallStarts starts_;
};

}  // namespace kvr_service::install
