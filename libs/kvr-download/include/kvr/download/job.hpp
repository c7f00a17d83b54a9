#pragma once
// A download job: a list of files fetched as one watched task.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kvr/core/app_error.hpp"
#include "kvr/download/engine.hpp"
#include "kvr/download/task.hpp"

namespace kvr_download {

struct DownloadJob {
  std::vector<DownloadItem> items;
  std::optional<std::string> title;
  std::optional<std::string> target;
  std::optional<std::string> task_id;
  std::string version_id;
  std::optional<std::string> parent_id;
  ProgressSink sink;
  // Blocking work that belongs to the files before the task counts as done (modes, links, a
  // completion mark). It runs on the blocking pool once every file passed and no stop was
  // asked; its error ends the task as failed with the error's message.
  std::function<kvr_core::VoidResult()> finish;
};

// What a job start reads once: the shared engine and registry, and a copy of the settings.
struct JobContext {
  EngineContext engine;
  std::shared_ptr<TaskRegistry> registry;
  DownloadSettings settings;
  // The download strategy prefers the official source (officialFirst, or auto after a probe
  // that found it fast); only the automatic concurrency looks at it.
  bool official_preferred = false;
};

// Everything one running job owns.
struct RunningJob {
  std::shared_ptr<TaskRegistry> registry;
  std::string task_id;
  std::vector<DownloadItem> items;
  EngineContext engine;
  std::shared_ptr<ProgressCounter> progress;
  std::stop_token cancel;
  ProgressSink sink;
  DownloadOptions options;
  std::uint64_t concurrency = 1;
  std::uint32_t attempts = 1;
  std::function<kvr_core::VoidResult()> finish;
};

// Registers and publishes the task, starts the job detached, returns the first snapshot.
[[nodiscard]] kvr_core::Result<TaskProgress> start_download_job(const JobContext& context, DownloadJob job);
// The long-running part: workers, 250 ms progress ticks, the closing snapshot.
[[nodiscard]] boost::asio::awaitable<void> run_download_job(RunningJob job);

[[nodiscard]] std::string failed_files_message(std::uint64_t failed);
inline constexpr std::string_view kCancelledJobMessage = "已取消，已完成的文件保留";

}  // namespace kvr_download
