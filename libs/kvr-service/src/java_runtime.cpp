#include "kvr/service/java_runtime.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "kvr/core/digest.hpp"
#include "kvr/core/logging.hpp"
#include "kvr/core/path_check.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/core/platform_profile.hpp"
#include "kvr/core/runtime_component.hpp"
#include "kvr/download/checks.hpp"
#include "kvr/download/job.hpp"
#include "kvr/launch/runtime_folder.hpp"
#include "kvr/net/fetch.hpp"
#include "kvr/service/install_download.hpp"
#include "kvr/service/sources.hpp"
#include "version_files.hpp"

namespace kvr_service::java {
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

constexpr std::string_view kManifestCachePrefix = "java:manifest:";
constexpr std::string_view kLaunchTarget = "kvr_service::launch";

std::string_view platform_key() { return kvr_core::current_platform_profile().java_runtime_platform; }

// Official game hosts first, each group in its own order: a runtime file comes from Mojang when
// Mojang answers, whichever source the settings prefer.
std::vector<std::string> official_first(const kvr_source::Endpoints& endpoints, std::vector<std::string> urls) {
  const auto official = [&](const std::string& url) {
    for (const std::string* host : {&endpoints.version_metadata, &endpoints.game_files})
      if (url.starts_with(*host) && (url.size() == host->size() || url[host->size()] == '/')) return true;
    return false;
  };
  std::stable_partition(urls.begin(), urls.end(), official);
  return urls;
}

std::optional<std::string> reference_mismatch(const kvr_core::ManifestRef& reference, const std::string& body) {
  if (reference.size && body.size() != *reference.size)
    return fmt::format("文件大小不符（应为 {} 字节，实际 {} 字节）", *reference.size, body.size());
  if (reference.sha1 &&
      !kvr_download::digest_text_matches(kvr_core::hex_digest(kvr_core::DigestKind::Sha1, body), *reference.sha1))
    return std::string("SHA-1 校验不符");
  return std::nullopt;
}

kvr_download::FileChecks runtime_file_checks(const kvr_core::RuntimeFileDownload& file) {
  // A size of 0 is what a manifest without one reads as: only the digest is known then.
  kvr_download::FileChecks checks;
  if (file.size != 0) checks.length = file.size;
  checks.digests.push_back({kvr_core::DigestKind::Sha1, file.sha1});
  return checks;
}

}  // namespace

std::shared_ptr<kvr_core::AsyncMutex> RuntimeInstallLocks::for_component(std::string_view component) {
  std::lock_guard guard(mutex_);
  auto found = locks_.find(component);
  if (found == locks_.end()) found = locks_.emplace(std::string(component), std::make_shared<kvr_core::AsyncMutex>()).first;
  return found->second;
}

std::string runtime_task_key(std::string_view component) { return "java:" + std::string(component); }

asio::awaitable<kvr_core::Result<kvr_core::RuntimeManifest>> fetch_runtime_manifest(const JavaAccess& access,
                                                                                    std::string component,
                                                                                    kvr_core::ManifestRef reference) {
  const std::string key = std::string(kManifestCachePrefix) + component;
  if (auto hit = access.cache->get(key)) {
    if (auto cached = kvr_core::runtime_manifest_from_value(*hit)) co_return std::move(*cached);
    access.cache->remove(key);
  }
  const auto candidates = kvr_source::candidate_urls(*access.sources->endpoints,
                                                     sources::read_metadata_source_settings(*access.sources),
                                                     kvr_source::SourceKind::Metadata, reference.url);
  // Named: a temporary of a co_await's argument list is destroyed twice by g++ 12.
  kvr_net::BodyCheck check = [reference](const std::string& text) { return reference_mismatch(reference, text); };
  auto body = co_await kvr_net::fetch_with_retry(*access.sources->client, candidates, std::move(check));
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto manifest = kvr_core::parse_runtime_manifest(*body);
  if (!manifest) co_return std::unexpected(std::move(manifest.error()));
  try {
    access.cache->insert(key, kvr_core::runtime_manifest_to_value(*manifest));
  } catch (const nlohmann::json::exception&) {
    // Used uncached.
  }
  co_return std::move(*manifest);
}

std::vector<kvr_core::RuntimeFileDownload> runtime_download_list(const kvr_core::RuntimeManifest& manifest) {
  auto list = kvr_core::collect_runtime_file_downloads(manifest.files);
  std::ranges::stable_sort(list, {}, &kvr_core::RuntimeFileDownload::path);
  return list;
}

asio::awaitable<kvr_core::Result<kvr_download::TaskProgress>> install_java_runtime_component(
    const JavaAccess& access, std::string component, kvr_download::ProgressSink sink) {
  if (auto valid = validate_runtime_component_name(component); !valid) co_return std::unexpected(std::move(valid.error()));
  const std::string key = runtime_task_key(component);
  // Held until the task is registered: a second install waits here and then finds it running.
  auto lock = access.installs->for_component(component);
  auto permit = co_await lock->lock();
  if (!permit) co_return std::unexpected(kvr_core::cancelled_error());
  if (auto running = access.registry->find_active_task_for_target(key)) co_return std::move(*running);

  auto index = co_await fetch_java_runtime_index(access);
  if (!index) co_return std::unexpected(std::move(index.error()));
  const kvr_core::RuntimeEntry* entry = find_runtime_entry(*index, component);
  if (!entry) {
    auto error = kvr_core::AppError{kvr_core::ErrorCode::NotFound, "找不到这个 Java 运行时",
                                    fmt::format("Mojang 的清单里没有 {}（当前平台：{}）", component, platform_key()),
                                    std::nullopt, false};
    co_return std::unexpected(
        kvr_core::app_error_with_hint(std::move(error), "点刷新重新获取清单；持续失败可能是官方调整了清单结构"));
  }
  auto manifest = co_await fetch_runtime_manifest(access, component, entry->manifest);
  if (!manifest) co_return std::unexpected(std::move(manifest.error()));
  const auto downloads = runtime_download_list(*manifest);
  if (downloads.empty())
    co_return std::unexpected(
        kvr_core::parse_error("Java 运行时清单是空的", fmt::format("{} 的文件清单里没有可下载内容", component)));

  auto folder = kvr_core::java_runtime_dir(access.dirs, component);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  const kvr_source::Endpoints& endpoints = *access.sources->endpoints;
  const auto download_sources = sources::read_download_source_settings(*access.sources);
  kvr_download::DownloadJob job;
  for (const auto& file : downloads) {
    if (!kvr_core::is_safe_relative_path(file.path)) continue;
    auto urls = kvr_source::candidate_urls(endpoints, download_sources, kvr_source::SourceKind::Metadata, file.url);
    if (urls.empty()) continue;
    urls = official_first(endpoints, std::move(urls));
    kvr_download::DownloadItem item;
    item.label = file.path;
    item.split_urls = install::drop_third_party_host_urls(endpoints, urls);
    item.urls = std::move(urls);
    item.destination = *folder / file.path;
    item.checks = runtime_file_checks(file);
    item.size = file.size;
    job.items.push_back(std::move(item));
  }
  if (job.items.empty())
    co_return std::unexpected(
        kvr_core::unsupported_error("没有可下载的文件", fmt::format("{} 展开后是空的", component)));

  // From here until the task ends done, the folder is not an installed runtime.
  auto forget = [dir = *folder] { return kvr_launch::forget_runtime_install(dir); };
  if (auto forgotten = co_await kvr_core::run_blocking(*access.blocking, std::move(forget)); !forgotten)
    co_return std::unexpected(std::move(forgotten.error()));
  job.finish = [dir = *folder, plan = kvr_launch::runtime_finish_plan(manifest->files, downloads)] {
    return kvr_launch::finish_runtime_install(dir, plan);
  };
  job.task_id = kvr_download::new_task_id();
  job.version_id = key;
  job.sink = std::move(sink);
  kvr_download::JobContext context = access.job_context();
  context.settings.retries = 1;  // two attempts per address, whatever the settings say
  co_return kvr_download::start_download_job(context, std::move(job));
}

std::vector<kvr_core::RuntimeComponentEntry> runtime_components_for_platform(const kvr_core::RuntimeIndex& index) {
  std::vector<kvr_core::RuntimeComponentEntry> out;
  if (auto platform = index.platforms.find(platform_key()); platform != index.platforms.end())
    out = kvr_core::collect_runtime_components(platform->second);
  std::ranges::stable_sort(out, {}, &kvr_core::RuntimeComponentEntry::name);
  return out;
}

JavaComponentView java_component_view(const kvr_core::RuntimeComponentEntry& component, const kvr_core::DataDirs& dirs,
                                      std::span<const JavaInstallationView> detected) {
  JavaComponentView view;
  view.name = component.name;
  view.label = kvr_core::runtime_component_label(component.name);
  view.major = kvr_core::runtime_component_major(component.name).value_or(0);
  view.version = component.entry.version.name;
  auto folder = kvr_core::java_runtime_dir(dirs, component.name);
  auto exe = kvr_core::java_runtime_exe_path(dirs, component.name);
  view.installed = folder && exe && kvr_launch::runtime_install_complete(*folder);
  if (view.installed) {
    view.path = detail::display_path(*exe);
    view.size_on_disk = kvr_launch::runtime_dir_size(*folder);
    return view;
  }
  const auto same_major = [&](bool foreign_only) -> const JavaInstallationView* {
    for (const auto& found : detected)
      if (found.major == view.major && (!foreign_only || !found.managed)) return &found;
    return nullptr;
  };
  const JavaInstallationView* system = same_major(true);
  if (!system) system = same_major(false);
  if (system) view.system_java = *system;
  return view;
}

asio::awaitable<kvr_core::Result<std::vector<JavaComponentView>>> java_components(const JavaAccess& access) {
  auto index = co_await fetch_java_runtime_index(access);
  if (!index) co_return std::unexpected(std::move(index.error()));
  const auto detected = co_await list_java_runtimes(access);
  std::vector<JavaComponentView> views;
  for (const auto& component : runtime_components_for_platform(*index))
    views.push_back(java_component_view(component, access.dirs, detected));
  std::ranges::stable_sort(views, {}, &JavaComponentView::major);
  co_return views;
}

asio::awaitable<kvr_core::Result<std::string>> ensure_java_runtime(const JavaAccess& access,
                                                                  kvr_core::JavaRequirement requirement,
                                                                  kvr_download::ProgressSink sink) {
  const auto choice = kvr_core::select_runtime_component(requirement);
  if (!choice) {
    auto error = kvr_core::unsupported_error(
        "找不到合适的 Java",
        fmt::format("这个版本{}，而官方没有对应的运行时可以自动下载。", kvr_core::java_requirement_text(requirement)));
    co_return std::unexpected(
        kvr_core::app_error_with_hint(std::move(error), "装一个对应版本的 Java；也可以在设置里手动指定 java 路径"));
  }
  const std::string component(choice->name);
  KVR_INFO(kLaunchTarget, "缺少可用 Java，自动下载官方运行时").with("component", component);
  auto started = co_await install_java_runtime_component(access, component, std::move(sink));
  if (!started) co_return std::unexpected(std::move(started.error()));

  const auto failure = [](std::string_view title, std::string message, std::string_view hint) {
    return std::unexpected(kvr_core::app_error_with_hint(kvr_core::unsupported_error(title, std::move(message)), hint));
  };
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    const auto task = access.registry->get_task_snapshot(started->task_id);
    if (!task) co_return failure("Java 下载任务丢失", "任务表里找不到这个下载任务了", "再点一次启动会重新下载");
    switch (task->phase) {
      case kvr_download::TaskPhase::Done: co_return component;
      case kvr_download::TaskPhase::Failed:
        co_return failure("Java 运行时下载失败", task->message.value_or("有文件没下下来"),
                          "再点一次启动会重试；也可以到「下载 → Java 运行时」里手动装");
      case kvr_download::TaskPhase::Cancelled:
        co_return failure("Java 下载已取消", "缺少 Java 运行时，游戏没有启动", "再点一次启动会重新下载");
      case kvr_download::TaskPhase::Running: break;
    }
    timer.expires_after(access.task_poll);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

kvr_core::VoidResult remove_java_runtime(const JavaAccess& access, std::string_view component,
                                         std::span<const fs::path> javas_in_use) {
  if (auto valid = validate_runtime_component_name(component); !valid) return valid;
  auto folder = kvr_core::java_runtime_dir(access.dirs, component);
  if (!folder) return std::unexpected(std::move(folder.error()));
  constexpr std::string_view kCloseFirst = "如果游戏正在运行，先把它关掉再删";
  // Held through the deletion: no install of the component starts meanwhile.
  auto permit = access.installs->for_component(component)->try_lock();
  if (!permit || (access.registry && access.registry->find_active_task_for_target(runtime_task_key(component))))
    return std::unexpected(kvr_core::app_error_with_hint(
        kvr_core::validation_error("Java 运行时正在下载", fmt::format("{} 正在下载，等下载结束或取消后再删", component)),
        "到下载任务里取消它"));
  for (const auto& java : javas_in_use)
    if (java_uses_runtime_component(access.dirs, java, component))
      return std::unexpected(kvr_core::app_error_with_hint(
          kvr_core::validation_error("Java 运行时正在使用", fmt::format("{} 正被运行中的游戏使用", component)),
          kCloseFirst));
  std::error_code ec;
  const auto found = fs::symlink_status(*folder, ec);
  if (ec || !fs::exists(found)) return {};
  // The mark goes first: a deletion that stops part-way never leaves an installed-looking folder.
  fs::remove(*folder / kvr_launch::kRuntimeInstalledMark, ec);
  ec.clear();
  fs::remove_all(*folder, ec);
  if (ec)
    return std::unexpected(kvr_core::app_error_with_hint(kvr_core::file_operation_error(ec, "删除 Java 运行时"), kCloseFirst));
  return {};
}

}  // namespace kvr_service::java
