// Loader lists and loader version resolution.

#include "kvr/service/loader.hpp"

#include <exception>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <kvr/core/digest.hpp>
#include <kvr/core/logging.hpp>
#include <kvr/core/metadata_cache.hpp>
#include <kvr/core/path_check.hpp>
#include <kvr/core/platform/atomic_file.hpp>
#include <kvr/core/platform/file_read.hpp>
#include <kvr/core/runtime.hpp>
#include <kvr/core/text.hpp>
#include <kvr/core/version_id.hpp>
#include <kvr/core/version_merge.hpp>
#include <kvr/loader/installer_jar.hpp>
#include <kvr/loader/version_order.hpp>
#include <kvr/service/versions.hpp>

namespace kvr_service::loader {
namespace {

namespace fs = std::filesystem;
using kvr_core::AppError;
using kvr_core::Result;
using boost::asio::awaitable;

constexpr std::string_view kLoaderTarget = "kvr_service::loader";

// The error_code overload does not throw on a filesystem failure, so a path that cannot be
// examined counts as not being a file.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The cache pointer is dereferenced unchecked, so access must carry one.
kvr_core::MetadataCache& cache_of(const LoaderAccess& access) { return *access.install.manifest.cache; }

// A cached value read back as T; one that does not read is removed.
template <class T>
std::optional<T> cached(const LoaderAccess& access, std::string_view key) {
  auto& cache = cache_of(access);
  auto hit = cache.get(key);
  if (!hit) return std::nullopt;
  // An entry of the wrong shape ends up as an ordinary miss: the caller fetches again and stores a
  // fresh value under the same key.
  if (auto decoded = kvr_core::json::from_value<T>(*hit)) return std::move(*decoded);
  cache.remove(key);
  return std::nullopt;
}

template <class T>
void store(const LoaderAccess& access, std::string_view key, const T& value) {
  try {
    cache_of(access).insert(key, kvr_core::json::to_value(value));
  } catch (const nlohmann::json::exception&) {
    // Used without being stored.
  }
}

awaitable<Result<std::string>> fetch_text(const LoaderAccess& access, std::string url) {
  auto fetched = co_await access.install.manifest.fetch(url);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  co_return std::move(fetched->text);
}

// A raw maven version list: cached, else fetched, read and stored unfiltered.
awaitable<Result<std::vector<std::string>>> forgelike_raw_list(const LoaderAccess& access, std::string_view key,
                                                               std::string url) {
  // The list is kept unfiltered so that one cache entry serves requests for different game
  // versions; list_loader_versions filters it afterwards. A failed fetch or parse returns before
  // store, so the next call tries again.
  if (auto hit = cached<std::vector<std::string>>(access, key)) co_return std::move(*hit);
  auto text = co_await fetch_text(access, std::move(url));
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto versions = kvr_loader::parse_maven_metadata_versions(*text);
  if (!versions) co_return std::unexpected(std::move(versions.error()));
  store(access, key, *versions);
  co_return std::move(*versions);
}

Result<std::string> require_game_for_loader_list(LoaderKind kind, const std::optional<std::string>& game) {
  if (game) return *game;
  return std::unexpected(kvr_core::validation_error(
      "缺少原版版本", fmt::format("{} 的版本列表要按原版筛选，必须给 game", kvr_loader::loader_kind_label(kind))));
}

std::string debug_form(const std::optional<std::string>& value) {
  if (!value) return "None";
  // An absent value prints as None and 1.20 prints as Some("1.20"), so an error message can tell a
  // missing inheritsFrom from an empty one.
  return fmt::format("Some(\"{}\")", *value);
}

AppError inherits_mismatch(std::string_view who, const std::optional<std::string>& found, std::string_view expected) {
  return kvr_core::parse_error("加载器文件不对",
                               fmt::format("{} inheritsFrom 是 {}，期望 {}", who, debug_form(found), expected));
}

AppError installer_refused(LoaderKind kind, std::string message) {
  (void)kind;
  return kvr_core::app_error_with_hint(kvr_core::parse_error("安装器下载不完整", std::move(message)), "换个下载源后重试");
}

// The installer runs as a program: it is used only when its SHA-1 is the one the repository
// publishes beside it.
awaitable<std::optional<AppError>> check_installer(const LoaderAccess& access, LoaderKind kind, const std::string& url,
                                                   const std::string& actual_sha1) {
  // The result is inverted compared with the Result functions around it: nullopt means the
  // installer is accepted, and an AppError says why it is refused. An unreachable checksum file
  // refuses too, so no installer is used unverified. The reference parameters must stay alive
  // across the await, which holds because callers await this directly on their own locals.
  const std::string label(kvr_loader::loader_kind_label(kind));
  const std::string checksum_url = url + ".sha1";
  auto published = co_await access.fetch_binary(checksum_url);
  if (!published) co_return installer_refused(kind, fmt::format("{} 安装器的校验文件取不到：{}", label, published.error().message));
  std::string_view text = kvr_core::trim_white_space(*published);
  // Only the first 40 characters count, so a checksum file that continues with a file name after
  // the digest still matches. The min keeps the length within a shorter text.
  std::string digest(text.substr(0, std::min<std::size_t>(40, text.size())));
  // Only the published digest is folded to lower case, so actual_sha1 must already be lower case.
  for (char& c : digest)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  // An empty reply, a short one or an HTML error page fails this test and is refused, just as a
  // wrong digest is.
  const bool hex = digest.size() == 40 && digest.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (!hex || digest != actual_sha1)
    co_return installer_refused(kind, fmt::format("{} 安装器的 SHA-1 与仓库公布的不一致", label));
  co_return std::nullopt;
}

std::string last_segment(std::string_view url) {
  const std::size_t slash = url.rfind('/');
  std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
  // A path ending in a/b/x.jar gives x.jar, while one ending in a slash leaves an empty name and
  // falls back to installer.jar. The result is joined to the cache folder, so a name that
  // is_plain_name rejects must not get through. A jar found under the shared fallback name is
  // still checked against the digest for the current URL.
  if (name.empty() || !kvr_core::is_plain_name(name)) return "installer.jar";
  return std::string(name);
}

}  // namespace

fs::path installer_cache_dir(const kvr_core::DataDirs& dirs) { return dirs.cache / "forgelike" / "installers"; }

Result<std::string> loader_version_id(LoaderKind kind, std::string_view game_version, std::string_view loader_version) {
  // The two id builders take their arguments in different orders: Fabric wants the loader version
  // before the game version, the other one the game version first. Both are strings, so a swap
  // would compile.
  std::string id = kind == LoaderKind::Fabric ? kvr_loader::fabric_version_id(loader_version, game_version)
                                              : kvr_loader::forgelike_version_id(kind, game_version, loader_version);
  // The check covers the finished id as well as its two parts, and the resolvers call this before
  // they build a path from the id.
  if (auto ok = kvr_loader::check_loader_choice(game_version, loader_version, id); !ok)
    return std::unexpected(std::move(ok.error()));
  return id;
}

awaitable<Result<kvr_loader::LoaderVersionList>> list_loader_versions(const LoaderAccess& access, std::string kind_text,
                                                                      std::optional<std::string> game) {
  auto kind = kvr_loader::parse_loader_kind(kind_text);
  if (!kind) co_return std::unexpected(std::move(kind.error()));
  std::set<std::string> installed;
  // Installed ids are looked up only when a game version was given; otherwise
  // build_loader_version_list receives an empty set.
  if (game) installed = access.install.manifest.installed_ids();

  std::vector<kvr_loader::LoaderVersion> list;
  switch (*kind) {
    case LoaderKind::Fabric: {
      // Fabric caches the parsed list rather than the downloaded text. It is not filtered by game
      // here, which is why this case works without a game while the other two demand one.
      if (auto hit = cached<std::vector<kvr_loader::LoaderVersion>>(access, kFabricListKey)) {
        list = std::move(*hit);
        break;
      }
      std::string url = kvr_loader::fabric_loader_list_url(access.bases);
      auto text = co_await fetch_text(access, std::move(url));
      if (!text) co_return std::unexpected(std::move(text.error()));
      auto parsed = kvr_loader::parse_fabric_loader_list(*text);
      if (!parsed) co_return std::unexpected(std::move(parsed.error()));
      store(access, kFabricListKey, *parsed);
      list = std::move(*parsed);
      break;
    }
    case LoaderKind::Forge: {
      // Checked before any download, so a request without a game fails without touching the
      // network.
      auto wanted = require_game_for_loader_list(*kind, game);
      if (!wanted) co_return std::unexpected(std::move(wanted.error()));
      std::string url = kvr_loader::forge_metadata_url(access.bases);
      auto raw = co_await forgelike_raw_list(access, kForgeListKey, std::move(url));
      if (!raw) co_return std::unexpected(std::move(raw.error()));
      list = kvr_loader::list_forge_versions_for_game(*raw, *wanted);
      break;
    }
    case LoaderKind::NeoForge: {
      auto wanted = require_game_for_loader_list(*kind, game);
      if (!wanted) co_return std::unexpected(std::move(wanted.error()));
      std::string current_url = kvr_loader::neoforge_metadata_url(access.bases, false);
      auto raw = co_await forgelike_raw_list(access, kNeoForgeListKey, std::move(current_url));
      if (!raw) co_return std::unexpected(std::move(raw.error()));
      // The 1.20.1 line lives under another artifact; without it the current list stands alone.
      std::string legacy_url = kvr_loader::neoforge_metadata_url(access.bases, true);
      // The two artifacts have separate cache keys. A failed legacy fetch is therefore not stored,
      // and the next call tries it again even when the current list comes from the cache.
      auto legacy = co_await forgelike_raw_list(access, kNeoForgeLegacyListKey, std::move(legacy_url));
      if (legacy) raw->insert(raw->end(), legacy->begin(), legacy->end());
      // Filtering runs after the two lists are joined, so legacy entries pass through the same
      // game filter as current ones.
      list = kvr_loader::list_neoforge_versions_for_game(*raw, *wanted);
      break;
    }
  }
  co_return kvr_loader::build_loader_version_list(*kind, list, game, installed);
}

awaitable<Result<std::string>> read_version_descriptor(const LoaderAccess& access, std::string id) {
  // Returns the raw JSON text of a version, preferring the installed file and falling back to the
  // manifest. The id is validated first because it becomes part of a file path and a cache key.
  if (auto ok = kvr_core::validate_version_id(id); !ok) co_return std::unexpected(std::move(ok.error()));
  auto path = kvr_core::version_json_path(access.install.dirs, id);
  if (!path) co_return std::unexpected(std::move(path.error()));
  // Once the file exists, a failure to read it is returned as an error; the download below is for
  // versions with no local file.
  if (is_file(*path)) {
    auto text = kvr_core::platform::read_file(*path);
    if (!text) co_return std::unexpected(kvr_core::file_operation_error(text.error(), "读取版本描述"));
    if (!kvr_core::is_valid_utf8(*text))
      co_return std::unexpected(kvr_core::file_operation_error(
          kvr_core::IoError::of_kind(kvr_core::IoErrorKind::Other, "stream did not contain valid UTF-8"), "读取版本描述"));
    co_return std::move(*text);
  }
  // The manifest lookup comes before the cache lookup, so cached text is returned only for an id
  // the manifest can still resolve.
  auto listed = co_await versions::find_manifest_version(access.install.manifest, id);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  const std::string key = "versions:text:" + id;
  if (auto hit = cached<std::string>(access, key)) co_return std::move(*hit);
  auto text = co_await fetch_text(access, listed->url);
  if (!text) co_return std::unexpected(std::move(text.error()));
  store(access, key, *text);
  co_return std::move(*text);
}

kvr_core::VersionDetail strip_base_libraries(const kvr_core::VersionDetail& detail, const kvr_core::DataDirs& dirs,
                                             std::string_view base_id) {
  kvr_core::VersionDetail out = detail;
  auto base = versions::read_installed_version(dirs, base_id);
  // Without a readable base there is nothing to compare against, so the copy keeps its full
  // library list.
  if (!base) return out;
  std::set<std::string, std::less<>> names;
  for (const auto& library : base->libraries) names.insert(library.name);
  // Names are compared as whole strings. If the base has a:b:1, then a:b:1 is dropped from the
  // result but a:b:2 stays.
  std::erase_if(out.libraries, [&](const kvr_core::Library& library) { return names.contains(library.name); });
  return out;
}

awaitable<Result<ResolvedLoaderVersion>> resolve_forgelike_version(const LoaderAccess& access, std::string game,
                                                                   install::LoaderRef loader) {
  auto kind = kvr_loader::parse_loader_kind(loader.kind);
  // Resolves a Forge or NeoForge version in one of two ways. If its JSON is already on disk, that
  // file is the answer. Otherwise the installer is obtained and verified, its profile and version
  // JSON are read, and the latter is merged with the vanilla descriptor. Nothing is written to the
  // version's own folder here; the merged text is handed back in the result.
  if (!kind) co_return std::unexpected(std::move(kind.error()));
  if (*kind == LoaderKind::Fabric)
    co_return std::unexpected(kvr_core::unsupported_error("不支持的加载器", "Fabric 没有安装器"));
  const std::string label(kvr_loader::loader_kind_label(*kind));
  auto id = loader_version_id(*kind, game, loader.version);
  if (!id) co_return std::unexpected(std::move(id.error()));
  const auto& dirs = access.install.dirs;

  ResolvedLoaderVersion out;
  out.base_version = game;
  // This early return leaves merged_json, installer_jar, install_profile and vanilla_json unset,
  // since they are filled only at the end of the installer path.
  if (auto json = kvr_core::version_json_path(dirs, *id); json && is_file(*json)) {
    auto detail = versions::read_version_json_file(*json);
    if (!detail) co_return std::unexpected(std::move(detail.error()));
    out.detail = std::move(*detail);
    out.client_jar_present = versions::find_version_client_jar(dirs, game) || versions::find_version_client_jar(dirs, *id);
    // The file on disk serves as the merged description, so the loader's own part is recovered by
    // removing the libraries that the base game also lists.
    out.loader_detail = strip_base_libraries(out.detail, dirs, game);
    co_return out;
  }

  const std::string url = kvr_loader::forgelike_installer_url(access.bases, *kind, game, loader.version);
  const fs::path folder = installer_cache_dir(dirs);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) co_return std::unexpected(kvr_core::file_operation_error(ec, "创建安装器缓存目录"));
  const fs::path jar = folder / last_segment(url);

  bool reuse = false;
  // On failure file_size returns the largest uintmax_t, which passes the size comparison. The
  // size_ec test is what rejects that case, and it must come after the call that sets it.
  if (std::error_code size_ec; is_file(jar) && fs::file_size(jar, size_ec) > kMinInstallerBytes && !size_ec) {
    auto digest = kvr_core::hex_digest_of_file(kvr_core::DigestKind::Sha1, jar);
    if (digest) {
      // A cached jar is verified against the published digest on each resolution, not just when it
      // was downloaded. A refusal here is not final: reuse stays false and the jar is downloaded
      // again.
      auto refused = co_await check_installer(access, *kind, url, *digest);
      reuse = !refused;
    }
  }
  if (!reuse) {
    auto body = co_await access.fetch_binary(url);
    if (!body) co_return std::unexpected(std::move(body.error()));
    // Tested before hashing so that a tiny reply, such as an error page, is reported with its byte
    // count instead of as a digest mismatch.
    if (body->size() < kMinInstallerBytes)
      co_return std::unexpected(installer_refused(*kind, fmt::format("{} 只返回了 {} 字节", label, body->size())));
    const std::string body_sha1 = kvr_core::hex_digest(kvr_core::DigestKind::Sha1, *body);
    // The digest is checked on the bytes in memory, before a file is created, so a refused
    // download never reaches the cache folder.
    auto refused = co_await check_installer(access, *kind, url, body_sha1);
    if (refused) co_return std::unexpected(std::move(*refused));
    // A unique temporary name: two resolutions of one version never write into each other.
    auto file = kvr_core::platform::AtomicFile::create(jar);
    if (!file) co_return std::unexpected(kvr_core::file_operation_error(file.error(), "写入安装器"));
    if (auto w = file->write(*body); !w) co_return std::unexpected(kvr_core::file_operation_error(w.error(), "写入安装器"));
    if (auto f = file->flush(); !f) co_return std::unexpected(kvr_core::file_operation_error(f.error(), "写入安装器"));
    // A commit error counts only if the rename did not happen; once renamed() is true the jar is
    // in place under its final name and the work goes on.
    if (auto c = file->commit(); !c && !file->renamed())
      co_return std::unexpected(kvr_core::file_operation_error(c.error(), "替换安装器"));
  }

  // Named before the co_await: g++ 12 destroys a temporary argument of one twice.
  auto read_jar = [jar]() -> Result<kvr_loader::InstallerTexts> {
    try {
      return kvr_loader::read_installer_profile(jar);
    } catch (const std::exception& e) {
      return std::unexpected(kvr_core::unsupported_error("读取安装器失败", e.what()));
    }
  };
  auto texts = co_await kvr_core::run_blocking(*access.blocking, std::move(read_jar));
  if (!texts) co_return std::unexpected(std::move(texts.error()));
  auto profile = kvr_loader::parse_install_profile(texts->profile);
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  // Tested before the vanilla descriptor is requested, so an unsupported installer costs no
  // further download.
  if (kvr_loader::is_legacy_install_profile(*profile))
    co_return std::unexpected(kvr_core::app_error_with_hint(
        kvr_core::unsupported_error("这个 Forge 版本装不了",
                                    fmt::format("{} 用的是 1.7.10 及更早的老式安装器，暂不支持", label)),
        "换 1.8 及更新的原版再试"));
  auto vanilla = co_await read_version_descriptor(access, game);
  if (!vanilla) co_return std::unexpected(std::move(vanilla.error()));
  if (!texts->version)
    co_return std::unexpected(kvr_core::parse_error("安装器里没有版本描述", fmt::format("{} 的安装器缺少 version.json", label)));
  auto own = kvr_core::parse_version_json(*texts->version);
  if (!own) co_return std::unexpected(std::move(own.error()));
  // inherits_from is optional, and an empty optional never equals a string, so a missing field is
  // refused as well. With game 1.20.1, a JSON that inherits from 1.20 is refused, because merging
  // it would mix two different games.
  if (own->inherits_from != game) co_return std::unexpected(inherits_mismatch("安装器给的", own->inherits_from, game));
  auto merged = kvr_core::merge_inherited_version(*texts->version, *vanilla, *id);
  if (!merged) co_return std::unexpected(std::move(merged.error()));
  // The merged text is parsed again rather than assembled from the two parsed halves, so detail
  // describes exactly what merged_json contains.
  auto detail = kvr_core::parse_version_json(*merged);
  if (!detail) co_return std::unexpected(std::move(detail.error()));
  out.detail = std::move(*detail);
  // own was parsed before the merge and holds just what the installer's version.json lists, so
  // strip_base_libraries is not needed on this path.
  out.loader_detail = std::move(*own);
  out.client_jar_present = versions::find_version_client_jar(dirs, game).has_value();
  out.merged_json = std::move(*merged);
  out.installer_jar = jar;
  out.install_profile = std::move(*profile);
  // Moved out last, since merge_inherited_version has read the text by this point.
  out.vanilla_json = std::move(*vanilla);
  co_return out;
}

awaitable<Result<ResolvedLoaderVersion>> resolve_loader_version(const LoaderAccess& access, std::string game,
                                                                install::LoaderRef loader) {
  auto kind = kvr_loader::parse_loader_kind(loader.kind);
  if (!kind) co_return std::unexpected(std::move(kind.error()));
  // The single entry point for the loader kinds: anything other than Fabric goes to the installer
  // route. Fabric needs no installer, because its profile is downloaded as ready-made JSON and
  // merged directly.
  if (*kind != LoaderKind::Fabric) co_return co_await resolve_forgelike_version(access, std::move(game), std::move(loader));

  auto id = loader_version_id(*kind, game, loader.version);
  if (!id) co_return std::unexpected(std::move(id.error()));
  const auto& dirs = access.install.dirs;
  ResolvedLoaderVersion out;
  out.base_version = game;
  if (auto json = kvr_core::version_json_path(dirs, *id); json && is_file(*json)) {
    auto detail = versions::read_version_json_file(*json);
    if (!detail) co_return std::unexpected(std::move(detail.error()));
    out.detail = std::move(*detail);
    out.loader_detail = out.detail;
    out.client_jar_present = versions::find_version_client_jar(dirs, *id).has_value();
    co_return out;
  }

  // The key names both versions because a profile belongs to one pair of loader and game; leaving
  // either out would return another pair's profile.
  const std::string key = fmt::format("loader:profile:fabric:{}:{}", loader.version, game);
  std::string profile;
  if (auto hit = cached<std::string>(access, key)) {
    profile = std::move(*hit);
  } else {
    std::string url = kvr_loader::fabric_profile_url(access.bases, game, loader.version);
    auto text = co_await fetch_text(access, std::move(url));
    if (!text) co_return std::unexpected(std::move(text.error()));
    store(access, key, *text);
    profile = std::move(*text);
  }
  auto own = kvr_core::parse_version_json(profile);
  if (!own) co_return std::unexpected(std::move(own.error()));
  // Guards against a profile for another game, whether it came from the cache or the network,
  // before the vanilla descriptor is fetched.
  if (own->inherits_from != game) co_return std::unexpected(inherits_mismatch("Fabric 返回的", own->inherits_from, game));
  auto vanilla = co_await read_version_descriptor(access, game);
  if (!vanilla) co_return std::unexpected(std::move(vanilla.error()));
  auto merged = kvr_core::merge_inherited_version(profile, *vanilla, *id);
  if (!merged) co_return std::unexpected(std::move(merged.error()));
  auto detail = kvr_core::parse_version_json(*merged);
  if (!detail) co_return std::unexpected(std::move(detail.error()));
  out.detail = std::move(*detail);
  // The profile as parsed before merging, so callers can tell the loader's own entries from those
  // inherited from the game.
  out.loader_detail = std::move(*own);
  out.client_jar_present = versions::find_version_client_jar(dirs, game).has_value();
  out.merged_json = std::move(*merged);
  KVR_DEBUG(kLoaderTarget, "合并原版与加载器完成").with("id", *id);
  co_return out;
}

install::ResolvedVersion plan_input(const ResolvedLoaderVersion& r) {
  install::ResolvedVersion out;
  out.merged = r.detail;
  out.own = r.loader_detail;
  out.parent_id = r.base_version;
  // A client jar that was already found need not be planned as a download again.
  out.skip_client_jar = r.client_jar_present;
  return out;
}

awaitable<Result<install::InstallPreview>> loader_install_preview(const LoaderAccess& access, std::string game,
                                                                  install::LoaderRef loader) {
  auto kind = kvr_loader::parse_loader_kind(loader.kind);
  if (!kind) co_return std::unexpected(std::move(kind.error()));
  // Computed ahead of the resolve step so that a bad choice of versions fails before any request
  // is made. The same id then names the plan.
  auto id = loader_version_id(*kind, game, loader.version);
  if (!id) co_return std::unexpected(std::move(id.error()));
  // Both arguments are copied, since game is needed again for the release time. Although this is a
  // preview, resolving a Forge or NeoForge version that is not installed can download its
  // installer into the cache folder.
  auto resolved = co_await resolve_loader_version(access, game, loader);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  const install::ResolvedVersion input = plan_input(*resolved);
  auto plan = co_await install::plan_assets(access.install, *id, input);
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  std::optional<std::string> release_time;
  // The release time is optional: if the manifest lookup fails, the error is dropped and the
  // preview goes out without a time.
  if (auto listed = co_await versions::find_manifest_version(access.install.manifest, game)) release_time = listed->release_time;
  // An installed version counts only if its description can be read back, so one with an
  // unreadable JSON is shown as not installed.
  const bool installed = versions::read_installed_version(access.install.dirs, plan->version_id).has_value();
  co_return install::preview_from_plan(*plan, std::move(release_time), installed);
}

}  // namespace kvr_service::loader
