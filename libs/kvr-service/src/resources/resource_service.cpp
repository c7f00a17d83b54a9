/*
 * Carries out the resource operations: searching, showing projects and their files, resolving
 * dependencies and starting installs. Platform requests go through `platform_`, whose fetch
 * callback reads the sources in `parts_`, and the replies are mapped to common records by the
 * resource rules. Each operation first turns the source text into a platform and returns the first
 * error it cannot work around. Operations that concern a local version find its mods folder
 * through version_mods_dir. Page and dependency requests run in parallel groups, while installing
 * ends by handing a job to the download code.
 */
#include <system_error>

#include "kvr/core/sync.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kvr/core/runtime.hpp"
#include "kvr/core/text.hpp"
#include "kvr/core/version_id.hpp"
#include "kvr/service/install_download.hpp"
#include "kvr/resource/curseforge/requests.hpp"
#include "kvr/resource/modrinth/requests.hpp"
#include "kvr/resource/project_files.hpp"
#include "kvr/resource/url_text.hpp"
#include "kvr/service/isolation.hpp"
#include "kvr/service/resource_requests.hpp"
#include "kvr/service/resources.hpp"

namespace kvr_service::resources {
namespace {

namespace mr = kvr_resource::modrinth;
namespace cf = kvr_resource::curseforge;

kvr_resource::SearchSort sort_of(std::string_view sort) {
  if (sort == "downloads") return kvr_resource::SearchSort::Downloads;
  if (sort == "updated") return kvr_resource::SearchSort::Updated;
  // Unknown or empty sort text is not an error; it means relevance.
  return kvr_resource::SearchSort::Relevance;
}

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// The release ids of the version list that are `line` or lie on it ("1.20" → 1.20, 1.20.1, …).
std::vector<std::string> releases_on_line(const versions::VersionListView& list, std::string_view line) {
  std::vector<std::string> out;
  // The added dot keeps neighbouring lines apart: "1.2" takes in 1.2.5 but not 1.20.
  const std::string prefix = std::string(line) + ".";
  for (const auto& group : list.releases) {
    for (const auto& item : group.items) {
      if (item.id == line || item.id.starts_with(prefix)) out.push_back(item.id);
    }
  }
  return out;
}

}  // namespace

// platform_ is built from the member parts_.sources, not from the argument that was moved away, so
// parts_ has to be declared before platform_. The fetch callback refers to that member, so the
// service must stay in place while platform_ is in use.
ResourceService::ResourceService(ResourceServiceParts parts)
    : parts_(std::move(parts)), platform_(platform_access(parts_.sources)) {}

boost::asio::awaitable<kvr_core::Result<ResourceSearchPage>> ResourceService::search_resources(
    SearchRequest request) const {
  auto source = parse_resource_source(request.source);
  if (!source) co_return std::unexpected(std::move(source.error()));
  // A query of white space alone becomes an empty query.
  const std::string query(kvr_core::trim_white_space(request.query));
  ResourceSearchPage page;
  page.offset = request.offset;
  if (*source == ResourceSource::Curseforge) {
    // CurseForge gets the game version as it came; the expansion to single releases below is done
    // for Modrinth only.
    cf::SearchQuery q{query, request.offset, sort_of(request.sort), request.game_version, request.loader};
    auto reply = co_await cf::search(platform_, std::move(q));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    for (const auto& entry : reply->data) page.items.push_back(curseforge_entry_to_hit(parts_.sources, entry));
    page.total = reply->pagination.total_count;
  } else {
    std::vector<std::string> game_versions;
    if (present(request.game_version)) {
      const std::string& v = *request.game_version;
      // Exactly one dot counts as a line: "1.20" is expanded, "1.20.1" is not. Without a
      // version_list callback there is nothing to expand from.
      if (std::count(v.begin(), v.end(), '.') == 1 && parts_.version_list) {
        // A release line: every release on it. A list that cannot be had leaves the line alone.
        auto list = co_await parts_.version_list();
        if (list) game_versions = releases_on_line(*list, v);
      }
      // Covers a version that is no line, a list that is missing or failed, and a line on which
      // the list has no release. The search then still names the version that was asked for.
      if (game_versions.empty()) game_versions.push_back(v);
    }
    mr::SearchQuery q{query, request.offset, sort_of(request.sort), std::move(game_versions),
                      request.loader.value_or(std::string())};
    auto reply = co_await mr::search(platform_, std::move(q));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    for (const auto& hit : reply->hits) page.items.push_back(modrinth_hit_to_resource_hit(parts_.sources, hit));
    page.total = reply->total_hits;
  }
  // Needs the number of hits actually received, so it comes after the page is filled.
  page.has_more = search_has_more(page.items.size(), page.offset, page.total);
  co_return page;
}

boost::asio::awaitable<kvr_core::Result<ResourceProject>> ResourceService::load_resource_project(std::string source,
                                                                                                 std::string id) const {
  auto platform = parse_resource_source(source);
  if (!platform) co_return std::unexpected(std::move(platform.error()));
  if (*platform == ResourceSource::Curseforge) {
    auto mod = co_await cf::fetch_project(platform_, std::move(id), kvr_resource::ProjectUse::Detail);
    if (!mod) co_return std::unexpected(std::move(mod.error()));
    co_return curseforge_project_to_view(parts_.sources, mod->data);
  }
  auto project = co_await mr::fetch_project(platform_, std::move(id), kvr_resource::ProjectUse::Detail);
  if (!project) co_return std::unexpected(std::move(project.error()));
  co_return modrinth_project_to_view(parts_.sources, *project);
}

// Asks the platform about the local targets one after another and keeps those that have at least
// one fitting file. One failed request, or one mods folder that cannot be determined, fails the
// whole call.
boost::asio::awaitable<kvr_core::Result<std::vector<ProjectTarget>>> ResourceService::resource_targets(
    std::string source, std::string id) const {
  auto platform = parse_resource_source(source);
  if (!platform) co_return std::unexpected(std::move(platform.error()));
  std::vector<ProjectTarget> out;
  for (auto& target : install_targets()) {
    // `id` is passed as a copy because the next target needs it again.
    auto files = co_await kvr_resource::fetch_project_files(platform_, *platform, id, target.game_version, target.loader,
                                                            std::nullopt);
    if (!files) co_return std::unexpected(std::move(files.error()));
    if (files->empty()) continue;
    auto mods = version_mods_dir(target.version_id);
    if (!mods) co_return std::unexpected(std::move(mods.error()));
    bool installed = false;
    for (const auto& file : *files) {
      // symlink_status examines the entry itself, not what it points to, so a link whose target is
      // gone still counts as installed. An error, such as a missing folder, leaves the file as not
      // installed.
      std::error_code ec;
      (void)std::filesystem::symlink_status(*mods / safe_mod_file_name(file.filename), ec);
      if (!ec) {
        installed = true;
        break;
      }
    }
    out.push_back({std::move(target), installed});
  }
  co_return out;
}

namespace {

// Together these bound a listing to 50 × 200 = 10000 files, fetched at most four pages at a time
// after the first.
constexpr std::uint64_t kFilesPage = 50;
constexpr std::uint64_t kMaxFilePages = 200;
constexpr std::size_t kPagesInFlight = 4;

}  // namespace

boost::asio::awaitable<kvr_core::Result<std::vector<ResourceFile>>> ResourceService::fetch_all_curseforge_files(
    std::string id) const {
  // The first page goes alone because its total decides how many more pages to ask for.
  auto first = co_await cf::fetch_curseforge_files_page(platform_, id, 0, kFilesPage);
  if (!first) co_return std::unexpected(std::move(first.error()));
  std::vector<ResourceFile> files = std::move(first->files);
  // Rounds up without adding to the total first, so a huge total cannot wrap: 120 files give 2 + 1
  // = 3 pages, 100 give 2.
  const std::uint64_t pages = std::min(first->total_count / kFilesPage + (first->total_count % kFilesPage ? 1 : 0),
                                       kMaxFilePages);
  auto executor = co_await boost::asio::this_coro::executor;
  // Page 0 is already here. With 10 pages the batches are 1–4, 5–8 and 9; the inner loop advances
  // `next`.
  for (std::uint64_t next = 1; next < pages;) {
    // A batch starts together; the next starts when all of it has answered.
    using PageOp = decltype(boost::asio::co_spawn(
        executor, std::declval<boost::asio::awaitable<kvr_core::Result<cf::FilesPage>>>(), boost::asio::deferred));
    std::vector<PageOp> batch;
    for (std::size_t i = 0; i < kPagesInFlight && next < pages; ++i, ++next) {
      // A deferred operation does not start here; the parallel group below launches the batch. The
      // offset is in files, not pages: page 3 starts at 150.
      batch.push_back(boost::asio::co_spawn(
          executor, cf::fetch_curseforge_files_page(platform_, id, next * kFilesPage, kFilesPage), boost::asio::deferred));
    }
    // `answers` and `exceptions` follow the order of the batch, while `order` tells who finished
    // first, so the files are appended in page order.
    auto [order, exceptions, answers] =
        co_await boost::asio::experimental::make_parallel_group(std::move(batch))
            .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
    for (std::size_t i = 0; i < answers.size(); ++i) {
      // Checked before the answer, which means nothing if the coroutine threw.
      if (exceptions[i]) std::rethrow_exception(exceptions[i]);
      // A missing page would leave an unnoticed gap, so one failure gives up the whole listing,
      // including pages already read.
      if (!answers[i]) co_return std::unexpected(std::move(answers[i].error()));
      for (auto& file : answers[i]->files) files.push_back(std::move(file));
    }
  }
  kvr_resource::sort_files_newest_first(files);
  co_return files;
}

// Groups the files for every game version. CurseForge is read page by page up to the page limit,
// Modrinth with one call that has no filters; the total in the result counts the files fetched
// here.
boost::asio::awaitable<kvr_core::Result<VersionLineList>> ResourceService::resource_file_groups(std::string source,
                                                                                                std::string id) const {
  auto platform = parse_resource_source(source);
  if (!platform) co_return std::unexpected(std::move(platform.error()));
  kvr_core::Result<std::vector<ResourceFile>> files;
  if (*platform == ResourceSource::Curseforge) {
    files = co_await fetch_all_curseforge_files(std::move(id));
  } else {
    files = co_await mr::fetch_modrinth_versions(platform_, std::move(id), std::nullopt, std::nullopt, std::nullopt);
  }
  if (!files) co_return std::unexpected(std::move(files.error()));
  co_return group_files_by_version_line(std::move(*files));
}

boost::asio::awaitable<kvr_core::Result<std::vector<std::string>>> ResourceService::mod_version_lines() const {
  // Without a callback the answer is an empty list and no error, whereas a callback that fails
  // passes its error on.
  if (!parts_.version_list) co_return std::vector<std::string>{};
  auto list = co_await parts_.version_list();
  if (!list) co_return std::unexpected(std::move(list.error()));
  std::vector<std::string> ids;
  for (const auto& group : list->releases) {
    for (const auto& item : group.items) ids.push_back(item.id);
  }
  co_return release_lines(ids);
}

namespace {

// The first listed file whose safe name lies in the folder.
bool any_in_folder(const std::vector<ResourceFile>& files, const std::filesystem::path& folder) {
  for (const auto& file : files) {
    std::error_code ec;
    // `exists` returns false when it sets `ec`, so a folder that is missing or cannot be read
    // counts as not holding the file.
    if (std::filesystem::exists(folder / safe_mod_file_name(file.filename), ec)) return true;
  }
  return false;
}

std::optional<InstallTarget> find_target(const std::vector<InstallTarget>& targets, std::string_view version_id) {
  for (const auto& t : targets) {
    if (t.version_id == version_id) return t;
  }
  return std::nullopt;
}

using DependencyOutcome = kvr_core::Result<std::optional<ResourceDependency>>;

}  // namespace

// Turns the relations of one file into dependency records. The list is cleaned first, then one
// task per project runs and the records come back in the order of the cleaned list. Without a
// target the records describe the projects but choose no file.
boost::asio::awaitable<kvr_core::Result<std::vector<ResourceDependency>>> ResourceService::resolve_dependencies(
    ResourceSource source, std::string project_id, std::vector<kvr_resource::DependencyRelation> relations,
    std::optional<InstallTarget> target) const {
  std::optional<std::filesystem::path> mods;
  if (target) {
    // The folder is worked out once, before any request, so a bad target fails early and the tasks
    // share the same path.
    auto dir = version_mods_dir(target->version_id);
    if (!dir) co_return std::unexpected(std::move(dir.error()));
    mods = std::move(*dir);
  }
  std::vector<kvr_resource::DependencyRelation> kept;
  for (auto& relation : relations) {
    // A project that lists itself is not its own dependency.
    if (relation.project_id == project_id) continue;
    // The first relation to a project wins. If X is listed as required and later as incompatible,
    // the record for X says required.
    if (std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return k.project_id == relation.project_id; })) {
      continue;
    }
    kept.push_back(std::move(relation));
  }
  if (kept.empty()) co_return std::vector<ResourceDependency>{};

  // The tasks are launched together, but each must first acquire this semaphore, so at most
  // kDependenciesInFlight of them send requests at once. They share its ownership through `limit`.
  auto limit = kvr_core::AsyncSemaphore::create(kDependenciesInFlight);
  auto executor = co_await boost::asio::this_coro::executor;
  using Op = decltype(boost::asio::co_spawn(executor, std::declval<boost::asio::awaitable<DependencyOutcome>>(),
                                            boost::asio::deferred));
  std::vector<Op> ops;
  for (const auto& relation : kept) {
    // resolve_dependency_project takes its arguments by value, so each task owns its relation,
    // target and path while the others run.
    ops.push_back(boost::asio::co_spawn(executor, resolve_dependency_project(source, relation, target, mods, limit),
                                        boost::asio::deferred));
  }
  auto [order, exceptions, outcomes] = co_await boost::asio::experimental::make_parallel_group(std::move(ops))
                                           .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  std::vector<ResourceDependency> out;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (exceptions[i]) std::rethrow_exception(exceptions[i]);
    // A single failed project fails the whole list, even if the other tasks have succeeded.
    if (!outcomes[i]) co_return std::unexpected(std::move(outcomes[i].error()));
    // An empty outcome is no error: the task found that the project is not a mod.
    if (*outcomes[i]) out.push_back(std::move(**outcomes[i]));
  }
  co_return out;
}

// Resolves one dependency in steps: the project itself, the files that fit the target, whether one
// of them is installed, and which file to offer. `mods` must be set whenever `target` is, as
// resolve_dependencies ensures.
boost::asio::awaitable<kvr_core::Result<std::optional<ResourceDependency>>> ResourceService::resolve_dependency_project(
    ResourceSource source, kvr_resource::DependencyRelation relation, std::optional<InstallTarget> target,
    std::optional<std::filesystem::path> mods, std::shared_ptr<kvr_core::AsyncSemaphore> limit) const {
  // Held as a local until the coroutine returns, so it covers all the requests made below and not
  // just the first.
  auto permit = co_await limit->acquire();
  ResourceDependency record;
  record.relation = relation.relation;
  if (source == ResourceSource::Curseforge) {
    auto mod = co_await cf::fetch_project(platform_, relation.project_id, kvr_resource::ProjectUse::Dependency);
    if (!mod) co_return std::unexpected(std::move(mod.error()));
    // A project of another class is dropped by returning an empty outcome. One that gives no class
    // is kept.
    if (mod->data.class_id && *mod->data.class_id != cf::kModClassId) co_return std::optional<ResourceDependency>{};
    record.project = curseforge_entry_to_hit(parts_.sources, mod->data);
  } else {
    auto project = co_await mr::fetch_project(platform_, relation.project_id, kvr_resource::ProjectUse::Dependency);
    if (!project) co_return std::unexpected(std::move(project.error()));
    record.project = modrinth_project_to_hit(parts_.sources, *project);
  }
  // An incompatible project is only to be shown, not installed, so no file is looked up for it.
  // Past this line `target` is known to be set.
  if (relation.relation == kvr_resource::RelationKind::Incompatible || !target) co_return std::optional(std::move(record));

  auto files = co_await kvr_resource::fetch_project_files(platform_, source, relation.project_id, target->game_version,
                                                          target->loader, std::nullopt);
  if (!files) co_return std::unexpected(std::move(files.error()));
  // Looks for any fitting file, not just the one that would be offered, so an older build already
  // in the folder counts as installed.
  record.installed = any_in_folder(*files, *mods);
  if (source == ResourceSource::Modrinth && relation.version_id) {
    // A pinned version wins when it fits; any trouble with it only leaves the choice to the list.
    auto pinned = co_await mr::fetch_version_file(platform_, *relation.version_id);
    if (pinned && kvr_resource::file_matches_target(*pinned, target->game_version, target->loader)) {
      // The pinned file may be absent from `files`, so it gets its own look at the folder. This
      // can turn `installed` on but not off, and has to happen before the file is moved into the
      // record.
      if (any_in_folder({*pinned}, *mods)) record.installed = true;
      record.file = std::move(*pinned);
    }
  }
  // Reached when there is no pinned version, or when it failed to load or does not fit. If the
  // list has no choice either, the record is still returned, with the reason in place of a file.
  if (!record.file) record.file = pick_best_file_for_target(*files, target->game_version, target->loader);
  if (!record.file) record.reason = "没有支持 " + target->game_version + " · " + target->loader + " 的文件";
  co_return std::optional(std::move(record));
}

// The target is optional here, but one that is named must be among the local install targets. This
// is checked before the file is fetched, so a wrong id costs no request.
boost::asio::awaitable<kvr_core::Result<std::vector<ResourceDependency>>> ResourceService::resource_dependencies(
    std::string source, std::string id, std::string file_id, std::optional<std::string> target_version_id) const {
  auto platform = parse_resource_source(source);
  if (!platform) co_return std::unexpected(std::move(platform.error()));
  std::optional<InstallTarget> target;
  if (target_version_id) {
    target = find_target(install_targets(), *target_version_id);
    if (!target) {
      co_return std::unexpected(
          kvr_core::not_found_error("这个版本装不了 Mod", *target_version_id + " 不是可以装 Mod 的本地版本"));
    }
  }
  auto file = co_await fetch_resource_file(*platform, id, std::move(file_id));
  if (!file) co_return std::unexpected(std::move(file.error()));
  // The project id goes along so that relations back to the project itself can be removed; the
  // fetch above therefore got a copy.
  co_return co_await resolve_dependencies(*platform, std::move(id), std::move(file->dependencies), std::move(target));
}

// Has two modes. Manual lists files for any version and loader, without a default file or
// dependencies. Automatic needs a local version, lists what fits it, and resolves the dependencies
// of the default file.
boost::asio::awaitable<kvr_core::Result<ResourceFileList>> ResourceService::resource_files(
    std::string source, std::string id, std::optional<std::string> version_id, bool manual) const {
  auto platform = parse_resource_source(source);
  if (!platform) co_return std::unexpected(std::move(platform.error()));
  ResourceFileList out;
  if (manual) {
    auto files = co_await kvr_resource::fetch_project_files(platform_, *platform, id, std::nullopt, std::nullopt, 50);
    if (!files) co_return std::unexpected(std::move(files.error()));
    // A full list is taken as a sign that more exist, so a project with exactly 50 files is also
    // marked as truncated.
    out.truncated = files->size() == 50;
    out.items = std::move(*files);
    co_return out;
  }
  if (!version_id) {
    co_return std::unexpected(
        kvr_core::validation_error("还没选目标版本", "自动模式要先在左边点一个本地版本，才谈得上装哪个文件"));
  }
  auto target = find_target(install_targets(), *version_id);
  if (!target) {
    co_return std::unexpected(
        kvr_core::not_found_error("这个版本装不了 Mod", *version_id + " 不是原版之外的 Mod 版本，或者缺 MC 版本号"));
  }
  auto files = co_await kvr_resource::fetch_project_files(platform_, *platform, id, target->game_version, target->loader,
                                                          std::nullopt);
  if (!files) co_return std::unexpected(std::move(files.error()));
  out.items = std::move(*files);
  out.default_file_id = kvr_resource::pick_default_file_id(out.items);
  // Without a default file there is nothing whose dependencies could be resolved; the list goes
  // back with an empty dependency list.
  if (out.default_file_id) {
    std::vector<kvr_resource::DependencyRelation> relations;
    for (const auto& f : out.items) {
      if (f.file_id == *out.default_file_id) {
        // Copied, not moved, because the items are returned to the caller with their own
        // dependencies intact.
        relations = f.dependencies;
        break;
      }
    }
    auto dependencies = co_await resolve_dependencies(*platform, std::move(id), std::move(relations), std::move(target));
    if (!dependencies) co_return std::unexpected(std::move(dependencies.error()));
    out.dependencies = std::move(*dependencies);
  }
  co_return out;
}

// Scans the versions on every call, so a version added or removed since the last call is taken
// into account.
std::vector<InstallTarget> ResourceService::install_targets() const {
  return collect_install_targets(versions::scan_installed_versions(parts_.dirs));
}

kvr_core::Result<std::filesystem::path> ResourceService::version_mods_dir(std::string_view version_id) const {
  // The id names a folder: it is checked before any path is made of it.
  if (auto valid = kvr_core::validate_version_id(version_id); !valid) return std::unexpected(std::move(valid.error()));
  // Read anew for each call; without a read_config callback the default configuration applies.
  const kvr_core::Config config = parts_.read_config ? parts_.read_config() : kvr_core::default_config();
  auto decision = isolation::resolve_version_game_dir(parts_.dirs, config, version_id);
  if (!decision) return std::unexpected(std::move(decision.error()));
  // This only computes the path. The folder may not exist yet; installing creates it.
  return decision->game_dir / "mods";
}

// CurseForge needs the project id and the file id, while for Modrinth the file id alone is enough
// and `id` goes unused.
boost::asio::awaitable<kvr_core::Result<ResourceFile>> ResourceService::fetch_resource_file(ResourceSource source,
                                                                                           std::string id,
                                                                                           std::string file_id) const {
  if (source == ResourceSource::Curseforge) co_return co_await cf::fetch_file(platform_, std::move(id), std::move(file_id));
  co_return co_await mr::fetch_version_file(platform_, std::move(file_id));
}

// Runs from checks to side effects: it settles the folder, fetches the file record, refuses a name
// already present, creates the folder and then starts a download job. An error before the folder
// step leaves the disk untouched.
boost::asio::awaitable<kvr_core::Result<kvr_download::TaskProgress>> ResourceService::install_resource_file(
    InstallRequest request, kvr_download::ProgressSink sink) const {
  auto source = parse_resource_source(request.source);
  if (!source) co_return std::unexpected(std::move(source.error()));
  // Together with the next check this requires exactly one of version and folder, so the branch
  // below can take target_dir as set when there is no version.
  if (!request.target_version_id && !request.target_dir) {
    co_return std::unexpected(kvr_core::validation_error("还没选装到哪", "选一个本地版本，或者选一个文件夹"));
  }
  if (request.target_version_id && request.target_dir) {
    co_return std::unexpected(kvr_core::validation_error("目标重复", "不能同时指定版本和文件夹"));
  }
  std::filesystem::path folder;
  if (request.target_version_id) {
    auto mods = version_mods_dir(*request.target_version_id);
    if (!mods) co_return std::unexpected(std::move(mods.error()));
    folder = std::move(*mods);
  } else {
    const std::filesystem::path dir(*request.target_dir);
    // A picked folder is used as given, so it must say where it is.
    if (!dir.is_absolute()) {
      co_return std::unexpected(kvr_core::validation_error("目标文件夹无效", "请选择一个完整的文件夹路径"));
    }
    folder = dir;
  }

  auto file = co_await fetch_resource_file(*source, request.id, request.file_id);
  if (!file) co_return std::unexpected(std::move(file.error()));
  // Rejects an empty or otherwise unusable address before any folder is created.
  if (!kvr_resource::is_http_url(file->url)) {
    co_return std::unexpected(kvr_core::unsupported_error("这个文件没有可用的下载地址", file->url));
  }

  const std::string name = safe_mod_file_name(file->filename);
  const std::filesystem::path destination = folder / name;
  std::error_code ec;
  (void)std::filesystem::symlink_status(destination, ec);
  // No error means something already has that name, be it a file, a folder or a dangling link. It
  // is never replaced; the user is told to delete it first.
  if (!ec) {
    co_return std::unexpected(kvr_core::app_error_with_hint(
        kvr_core::validation_error("这个文件已经装过了", kvr_download::path_to_display_string(destination)),
        "要重新下载，请先把那个文件删掉"));
  }
  // A folder that exists already is no error. `ec` still holds the expected failure from the
  // look-up above, and this call sets it anew.
  std::filesystem::create_directories(folder, ec);
  if (ec) co_return std::unexpected(kvr_core::file_operation_error(ec, "创建模组目录"));

  // These are the download settings, read separately from the metadata settings used for platform
  // requests, so a file may come from a different source than its description.
  const auto download_sources = sources::read_download_source_settings(parts_.sources);
  auto urls = kvr_source::candidate_urls(*parts_.sources.endpoints, download_sources, kvr_source::SourceKind::Resources,
                                         file->url);
  if (urls.empty()) co_return std::unexpected(kvr_core::unsupported_error("这个文件没有可用的下载地址", file->url));

  kvr_download::DownloadItem item;
  item.label = name;
  // Derived from `urls` before the next line moves that list into the item.
  item.split_urls = install::drop_third_party_host_urls(*parts_.sources.endpoints, urls);
  item.urls = std::move(urls);
  item.destination = destination;
  // Every digest the platform gave must match; without one, the length must.
  for (const auto& digest : file->digests) item.checks.digests.push_back({digest.kind, digest.hex});
  // A size of 0 is treated as unknown, so it sets no length check; a file with digests is not
  // given one either.
  if (item.checks.digests.empty() && file->size > 0) item.checks.length = file->size;
  item.size = file->size;

  kvr_download::DownloadJob job;
  job.items.push_back(std::move(item));
  job.title = name;
  job.target = request.target_version_id ? *request.target_version_id : kvr_download::path_to_display_string(folder);
  // Made from the file id alone, so installs of the same file into different folders carry the
  // same version_id and differ in `target`.
  job.version_id = "mod:" + request.file_id;
  job.sink = std::move(sink);

  const kvr_core::Config config = parts_.read_config ? parts_.read_config() : kvr_core::default_config();
  kvr_download::JobContext context{parts_.download,
                                   parts_.registry,
                                   config.download,
                                   install::prefers_official_source(download_sources)};
  // The job is started by a plain call, not awaited, so the caller gets what start_download_job
  // returns directly. Further progress is meant for the sink moved into the job.
  co_return kvr_download::start_download_job(context, std::move(job));
}

}  // namespace kvr_service::resources
