// The loader choice, the install preview, the files an install writes itself, and the start of
// an install as one task per version.

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <system_error>

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kvr/core/json.hpp"

#include <kvr/core/logging.hpp>
#include <kvr/core/platform/atomic_file.hpp>
#include <kvr/core/platform/unique_fd.hpp>
#include <kvr/core/text.hpp>
#include <kvr/core/version_id.hpp>
#include <kvr/service/install.hpp>
#include <kvr/service/forgelike_install.hpp>
#include <kvr/service/loader.hpp>
#include <kvr/service/version_settings.hpp>
#include <kvr/service/versions.hpp>

// Both `kind` and `label` are computed from the one enum member, so the text carries a stable key
// and a display string but not the enum's number.
KVR_JSON_RECORD(kvr_service::install::PreviewGroup, "PreviewGroup",
                kvr_core::json::derived<&kvr_service::install::plan_entry_kind_key>("kind", &kvr_service::install::PreviewGroup::kind),
                kvr_core::json::derived<&kvr_service::install::plan_entry_kind_label>("label", &kvr_service::install::PreviewGroup::kind),
                kvr_core::json::field("count", &kvr_service::install::PreviewGroup::count),
                kvr_core::json::field("size", &kvr_service::install::PreviewGroup::size));
KVR_JSON_RECORD(kvr_service::install::InstallPreview, "InstallPreview",
                kvr_core::json::field("versionId", &kvr_service::install::InstallPreview::version_id),
                kvr_core::json::field("versionType", &kvr_service::install::InstallPreview::version_type),
                kvr_core::json::field("releaseTime", &kvr_service::install::InstallPreview::release_time),
                kvr_core::json::field("javaMajor", &kvr_service::install::InstallPreview::java_major),
                kvr_core::json::field("mainClass", &kvr_service::install::InstallPreview::main_class),
                kvr_core::json::field("groups", &kvr_service::install::InstallPreview::groups),
                kvr_core::json::field("totalCount", &kvr_service::install::InstallPreview::total_count),
                kvr_core::json::field("totalSize", &kvr_service::install::InstallPreview::total_size),
                kvr_core::json::field("installed", &kvr_service::install::InstallPreview::installed));

namespace kvr_service::install {
namespace {

namespace fs = std::filesystem;
using kvr_core::AppError;
using kvr_core::Result;

constexpr std::string_view kLoaderTarget = "kvr_service::loader";

// Preview labels, by `PlanEntryKind`.
constexpr std::string_view kPlanKindLabels[] = {"版本描述", "主文件", "支持库", "本地库", "资源索引", "资源文件", "Mod"};

}  // namespace

// Copies `source` over `destination` through a temporary file beside it.
kvr_core::IoResult<void> copy_file_durably(const fs::path& source, const fs::path& destination) {
  // O_CLOEXEC keeps the descriptor from being inherited by a program started while the copy runs.
  kvr_core::platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(kvr_core::IoError::from_errno(errno));
  auto out = kvr_core::platform::AtomicFile::create(destination);
  if (!out) return std::unexpected(std::move(out.error()));
  for (;;) {
    // With a null offset, sendfile advances the input's own file position, so each pass continues
    // where the last one stopped. A call moves at most 1 << 20 = 1048576 bytes and may move fewer;
    // a file of 2500000 bytes needs at least three copying calls and a last one that returns 0.
    const ssize_t n = ::sendfile(out->fd(), in.get(), nullptr, 1 << 20);
    if (n < 0) {
      // An interrupted call is simply repeated. Other errors return before `commit`, so the
      // partial copy does not take the destination's place.
      if (errno == EINTR) continue;
      return std::unexpected(kvr_core::IoError::from_errno(errno));
    }
    if (n == 0) break;
  }
  return out->commit();
}


// These keys go into the preview JSON as `kind`, so changing one changes the output format. The
// return after the switch covers a value outside the listed kinds.
std::string_view plan_entry_kind_key(PlanEntryKind kind) noexcept {
  switch (kind) {
    case PlanEntryKind::VersionJson: return "json";
    case PlanEntryKind::ClientJar: return "jar";
    case PlanEntryKind::Library: return "library";
    case PlanEntryKind::Natives: return "native";
    case PlanEntryKind::AssetIndex: return "assetIndex";
    case PlanEntryKind::Asset: return "asset";
    case PlanEntryKind::Mod: return "mod";
  }
  return "asset";
}
// The enum's number indexes the table directly, so the labels must follow the numeric order of
// `PlanEntryKind`, and a new kind needs its label at the matching position.
std::string_view plan_entry_kind_label(PlanEntryKind kind) noexcept { return kPlanKindLabels[static_cast<int>(kind)]; }

// Adds up a resolved plan without touching disk or network; the release time and the installed
// flag come from the caller.
InstallPreview preview_from_plan(const InstallPlan& plan, std::optional<std::string> release_time, bool installed) {
  InstallPreview out;
  out.version_id = plan.version_id;
  out.version_type = plan.detail.type;
  out.release_time = std::move(release_time);
  // Without a Java entry in the version detail, `java_major` keeps its initial value.
  if (plan.detail.java_version) out.java_major = plan.detail.java_version->major_version;
  out.main_class = plan.detail.main_class;
  // Pointers are sorted in place of entries, which leaves the const plan untouched and avoids
  // copying it.
  std::vector<const PlanEntry*> sorted;
  sorted.reserve(plan.entries.size());
  for (const auto& e : plan.entries) sorted.push_back(&e);
  // Groups are created in the order their kinds are first met, so sorting by kind fixes the order
  // of the groups whatever the order of the plan.
  std::ranges::stable_sort(sorted, {}, [](const PlanEntry* e) { return e->kind; });
  for (const PlanEntry* e : sorted) {
    out.total_size += e->size;
    ++out.total_count;
    // Entries of asset 10, library 5 and asset 20 are visited as library, asset, asset. They give
    // the groups library (count 1, size 5) and asset (count 2, size 30), with totals of 3 and 35.
    auto group = std::ranges::find(out.groups, e->kind, &PreviewGroup::kind);
    if (group == out.groups.end()) {
      out.groups.push_back({e->kind, 1, e->size});
    } else {
      ++group->count;
      group->size += e->size;
    }
  }
  out.installed = installed;
  return out;
}

std::string install_preview_json_text(const InstallPreview& p) { return kvr_core::json::to_text(p); }

boost::asio::awaitable<Result<InstallPreview>> install_preview(const InstallAccess& access, std::string_view version_id,
                                                               const std::optional<LoaderRef>& loader,
                                                               const loader::LoaderAccess* loaders) {
  // The loader kind and the combined id are checked before the loader service is needed, so bad
  // input gets its own error even when `loaders` is null.
  if (loader) {
    auto kind = parse_loader_kind(loader->kind);
    if (!kind) co_return std::unexpected(std::move(kind.error()));
    // The id is built only to validate the game and loader version together; the value itself is
    // dropped.
    if (auto id = loader::loader_version_id(*kind, version_id, loader->version); !id)
      co_return std::unexpected(std::move(id.error()));
    if (!loaders) co_return std::unexpected(kvr_core::unsupported_error("加载器不可用", "没有加载器服务可以解析这个版本"));
    co_return co_await loader::loader_install_preview(*loaders, std::string(version_id), *loader);
  }
  const std::string id(version_id);
  // The manifest entry is looked up for its release time, which is passed to the preview below. An
  // error here ends the preview before a plan is resolved.
  auto listed = co_await versions::find_manifest_version(access.manifest, id);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto plan = co_await resolve_install_version(access, id);
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  // Installed means that the version's description can be read. The files named in the plan are
  // not checked at this point.
  const bool installed = versions::read_installed_version(access.dirs, plan->version_id).has_value();
  co_return preview_from_plan(*plan, std::move(listed->release_time), installed);
}

// Builds the new text in a named temporary file and renames it over the target, so a failure
// before the rename leaves an existing JSON as it was.
kvr_core::VoidResult write_version_json(const kvr_core::DataDirs& dirs, std::string_view id, std::string_view text) {
  auto target = kvr_core::version_json_path(dirs, id);
  if (!target) return std::unexpected(std::move(target.error()));
  std::error_code ec;
  fs::create_directories(target->parent_path(), ec);
  if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "创建版本目录"));
  // The suffix is appended to the full name, so `x.json` becomes `x.json.tmp`. Staying in the
  // target's directory keeps the rename within one file system.
  fs::path temp = *target;
  temp += ".tmp";
  auto file = kvr_core::platform::AtomicFile::create_named(*target, temp);
  if (!file) return std::unexpected(kvr_core::file_operation_error(file.error(), "写入版本描述"));
  if (auto w = file->write(text); !w) return std::unexpected(kvr_core::file_operation_error(w.error(), "写入版本描述"));
  if (auto f = file->flush(); !f) return std::unexpected(kvr_core::file_operation_error(f.error(), "写入版本描述"));
  // A commit can report an error after the rename has happened. The new JSON is then already in
  // place, so that case counts as success.
  if (auto c = file->commit(); !c && !file->renamed())
    return std::unexpected(kvr_core::file_operation_error(c.error(), "替换版本描述"));
  return {};
}

// Returns true when the new version has a jar in place, whether found or copied. False is not
// treated as an install error: the reason is at most logged, and `start_loader_install` goes on to
// plan the download regardless.
bool reuse_vanilla_client_jar(const kvr_core::DataDirs& dirs, std::string_view parent_id, std::string_view new_id) {
  if (!kvr_core::validate_version_id(parent_id) || !kvr_core::validate_version_id(new_id)) return false;
  auto destination = kvr_core::version_jar_path(dirs, new_id);
  auto parent_dir = kvr_core::version_dir(dirs, parent_id);
  if (!destination || !parent_dir) return false;
  std::error_code ec;
  // A jar already present ends the work here and is not overwritten.
  if (fs::is_regular_file(*destination, ec)) return true;
  auto source = versions::locate_version_jar(*parent_dir, parent_id);
  if (!source) return false;
  // `ec` is not examined: if the directory is missing, the copy cannot create its temporary file
  // and reports the failure itself.
  fs::create_directories(destination->parent_path(), ec);
  if (auto copied = copy_file_durably(*source, *destination); !copied) {
    KVR_DEBUG(kLoaderTarget, "复用原版 jar 失败，改为下载").with("e", kvr_core::file_operation_error(copied.error(), "复制主文件"));
    return false;
  }
  return true;
}

// Each waiter resumes on its own executor once the first start has its result.
class InstallStarts::Outcome {
 public:
  // The initiation keeps `this`, so the object must outlive the wait. `claimed` ensures that by
  // holding a shared pointer in its own suspended frame.
  boost::asio::awaitable<Result<TaskProgress>> wait() {
    auto initiate = [this](auto handler) {
      // Tracked work tells the waiter's execution context that something is outstanding; without
      // it the context could run out of work and stop while the handler is parked in `waiters_`.
      auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                      boost::asio::execution::outstanding_work.tracked);
      // The completion handler of an awaitable can be moved but not copied, which rules out
      // `std::function`.
      std::move_only_function<void(Result<TaskProgress>)> resume =
          [handler = std::move(handler), work = std::move(work)](Result<TaskProgress> value) mutable {
            // The executor is copied first because `work` is moved into the posted handler within
            // the same call; passing `work` itself could hand over a moved-from executor.
            auto ex = work;
            // Posting also covers the case where the value is already there: the handler then does
            // not run inside its own initiation.
            boost::asio::post(ex, [handler = std::move(handler), work = std::move(work), value = std::move(value)]() mutable {
              std::move(handler)(std::move(value));
            });
          };
      // Testing for the value and queuing the waiter happen under one lock. Otherwise `set` could
      // run between the two, and the waiter would be queued after the list was emptied and never
      // resume.
      std::unique_lock guard(lock_);
      if (!value_) {
        waiters_.push_back(std::move(resume));
        return;
      }
      // Copied under the lock, then handed over after unlocking, so the posting happens without
      // the mutex held.
      auto value = *value_;
      guard.unlock();
      resume(std::move(value));
    };
    co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Result<TaskProgress>)>(
        initiate, boost::asio::use_awaitable);
  }

  // Stores the result and takes the waiter list in one locked step, then resumes outside the lock.
  // Waiters arriving later find `value_` and skip the queue. `claimed` calls this once for each
  // outcome it publishes.
  void set(const Result<TaskProgress>& value) {
    std::vector<std::move_only_function<void(Result<TaskProgress>)>> waiters;
    {
      std::lock_guard guard(lock_);
      value_ = value;
      waiters.swap(waiters_);
    }
    for (auto& resume : waiters) resume(value);
  }

 private:
  std::mutex lock_;
  // Empty until the first start has finished. A failed start fills it too, so waiters receive the
  // error as well.
  std::optional<Result<TaskProgress>> value_;
  std::vector<std::move_only_function<void(Result<TaskProgress>)>> waiters_;
};

// Lets one preparation run per id. For two starts of the same id at nearly the same time, the
// first adds an Outcome to `pending_` and runs its body; the second finds that entry, waits, and
// returns the same TaskProgress. Once the task is in the registry, a further start gets the
// running task directly.
boost::asio::awaitable<Result<TaskProgress>> InstallStarts::claimed(const StartAccess& access, std::string id,
                                                                   StartBody body) {
  auto mine = std::make_shared<Outcome>();
  std::shared_ptr<Outcome> joined;
  {
    // The registry, `changing_` and `pending_` are examined under one lock, so two callers cannot
    // both claim an id. Nothing is awaited in this block: the mutex must not stay locked across a
    // suspension, which might resume on another thread.
    std::lock_guard guard(lock_);
    if (auto running = access.registry->find_active_task_for_target(id)) co_return std::move(*running);
    // A start during a deletion or rename is refused and not queued, because the version folder
    // may be gone or named differently afterwards.
    if (changing_.contains(id)) {
      co_return std::unexpected(kvr_core::app_error_with_hint(
          kvr_core::validation_error("这个版本正在被删除或改名", fmt::format("{} 的删除或改名还没结束，现在不能安装", id)),
          "稍后再试"));
    }
    if (auto it = pending_.find(id); it != pending_.end())
      joined = it->second;
    else
      pending_.emplace(id, mine);
  }
  // A joining caller's own body is not run, so its sink is not passed on to a download.
  if (joined) co_return co_await joined->wait();

  // This initial value is what remains if the body throws, so the caller and the waiters still get
  // a proper error.
  Result<TaskProgress> result = std::unexpected(kvr_core::app_error_with_code(
      kvr_core::ErrorCode::Unknown, "安装失败", "准备安装时出现了意外错误"));
  // The exception has to stop here. If it escaped, the id would stay in `pending_` and the waiters
  // would stay suspended.
  try {
    result = co_await body();
  } catch (const std::exception& e) {
    KVR_ERROR("kvr_service::install", "安装准备失败").with("version", id).with("e", e.what());
  }
  // The task is registered by now, so a start after this finds it in the registry.
  {
    std::lock_guard guard(lock_);
    // Erased after failures too, so the next start can try again. Waiters are unaffected, since
    // they share ownership of the Outcome.
    pending_.erase(id);
  }
  mine->set(result);
  co_return result;
}

// Covers both phases of an install: preparing, when the id is in `pending_`, and running, when the
// registry has the task. As `claimed` removes the id under the same lock after the task is
// registered, an install passing from one to the other is still seen.
bool InstallStarts::installing(const StartAccess& access, std::string_view version_id) {
  std::lock_guard guard(lock_);
  return pending_.contains(version_id) || access.registry->find_active_task_for_target(version_id).has_value();
}

// Refuses new starts of the id while `change` runs. It does not look for an install already under
// way; `installing` answers that, and `change` may call it because the lock is not held during the
// call.
kvr_core::VoidResult InstallStarts::while_not_starting(std::string_view version_id,
                                                       const std::function<kvr_core::VoidResult()>& change) {
  const std::string id(version_id);
  {
    std::lock_guard guard(lock_);
    // Counts overlapping changes to one id. Two of them raise the count to 2; the first to end
    // leaves 1 and starts stay refused, and the second brings it to 0.
    ++changing_[id];
  }
  // Undoes the mark in a destructor so that it happens even if `change` throws. The entry is
  // erased at 0 because `claimed` tests for the key's presence and not for its count.
  struct Done {
    InstallStarts& self;
    const std::string& id;
    ~Done() {
      std::lock_guard guard(self.lock_);
      if (auto it = self.changing_.find(id); it != self.changing_.end() && --it->second == 0) self.changing_.erase(it);
    }
  } done{*this, id};
  return change();
}

boost::asio::awaitable<Result<TaskProgress>> InstallStarts::start_version_install(const StartAccess& access,
                                                                                 std::string_view version_id,
                                                                                 const ProgressSink& sink) {
  // Checked before claiming, so an invalid id does not get into `pending_`.
  if (auto ok = kvr_core::validate_version_id(version_id); !ok) co_return std::unexpected(std::move(ok.error()));
  const std::string id(version_id);
  // Named before the co_await: g++ 12 destroys a temporary argument of one twice.
  StartBody body = [&access, &sink, id]() -> boost::asio::awaitable<Result<TaskProgress>> {
    auto plan = co_await resolve_install_version(access.install, id);
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    // The game version is recorded only if it can be derived from the id, and a failure to record
    // it does not stop the install.
    if (auto game = versions::derive_game_version(id, std::nullopt))
      (void)version_settings::record_instance_game_version(access.install.dirs, id, *game);
    co_return access.start_download(*plan, std::nullopt, sink);
  };
  // A lambda coroutine reads its captures through the lambda object, so that object must outlive
  // the run. `claimed` keeps the moved body in its frame while awaiting it.
  co_return co_await claimed(access, id, std::move(body));
}

boost::asio::awaitable<Result<TaskProgress>> InstallStarts::start_loader_install(const StartAccess& access,
                                                                                std::string_view version_id,
                                                                                const LoaderRef& loader,
                                                                                const ProgressSink& sink) {
  auto kind = parse_loader_kind(loader.kind);
  if (!kind) co_return std::unexpected(std::move(kind.error()));
  const std::string game(version_id);
  // The combined id is what gets claimed below, not the game's id, so installs of different
  // loaders for one game do not join each other.
  auto id = loader::loader_version_id(*kind, game, loader.version);
  if (!id) co_return std::unexpected(std::move(id.error()));
  if (!access.loaders)
    co_return std::unexpected(kvr_core::unsupported_error("加载器不可用", "没有加载器服务可以安装这个版本"));
  // Every kind except Fabric takes this branch. The start function is not awaited: it returns its
  // task result directly, and `co_return` makes the body a coroutine.
  if (*kind != LoaderKind::Fabric) {
    if (!access.forgelike)
      co_return std::unexpected(kvr_core::unsupported_error("加载器不可用", "没有加载器服务可以安装这个版本"));
    const std::string forgelike_id = *id;
    StartBody body = [&access, &sink, game, forgelike_id, loader]() -> boost::asio::awaitable<Result<TaskProgress>> {
      co_return forgelike_install::start_forgelike_install(access.forgelike, game, forgelike_id, loader, sink);
    };
    co_return co_await claimed(access, forgelike_id, std::move(body));
  }
  const loader::LoaderAccess& loaders = *access.loaders;
  const std::string fabric_id = *id;
  StartBody body = [&access, &loaders, &sink, game, fabric_id, loader]() -> boost::asio::awaitable<Result<TaskProgress>> {
        auto resolved = co_await loader::resolve_loader_version(loaders, game, loader);
        if (!resolved) co_return std::unexpected(std::move(resolved.error()));
        const auto& dirs = access.install.dirs;
        // Of the preparatory writes here, only the version JSON is required. The game version
        // record and the jar reuse discard their results, so the install goes on without them.
        if (resolved->merged_json) {
          if (auto written = write_version_json(dirs, fabric_id, *resolved->merged_json); !written)
            co_return std::unexpected(std::move(written.error()));
        }
        // Only now: a version folder that names its game version always holds its JSON.
        (void)version_settings::record_instance_game_version(dirs, fabric_id, game);
        (void)reuse_vanilla_client_jar(dirs, game, fabric_id);
        const ResolvedVersion input = loader::plan_input(*resolved);
        // Planned under the loader version's id, so its files belong to that version and not to
        // the plain game.
        auto plan = co_await plan_assets(access.install, fabric_id, input);
        if (!plan) co_return std::unexpected(std::move(plan.error()));
        // Passes the game version as parent, where a plain install passes none.
        auto started = access.start_download(*plan, game, sink);
        if (!started)
          co_return std::unexpected(
              kvr_core::app_error_with_hint(std::move(started.error()), "Fabric " + loader.version + " 安装失败，可到下载页重试"));
        co_return started;
  };
  co_return co_await claimed(access, fabric_id, std::move(body));
}

}  // namespace kvr_service::install
