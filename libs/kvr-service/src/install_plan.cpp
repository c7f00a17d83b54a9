// Resolution of a version over its ancestors, and the list of files it needs.

#include <algorithm>
#include <system_error>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <kvr/core/asset_index.hpp>
#include <kvr/core/digest.hpp>
#include <kvr/core/logging.hpp>
#include <kvr/core/library_select.hpp>
#include <kvr/core/metadata_cache.hpp>
#include <kvr/core/path_check.hpp>
#include <kvr/core/rules.hpp>
#include <kvr/core/version_id.hpp>
#include <kvr/core/version_merge.hpp>
#include <kvr/download/checks.hpp>
#include <kvr/service/install.hpp>
#include <kvr/service/versions.hpp>

namespace kvr_service::install {
namespace {

namespace fs = std::filesystem;
using kvr_core::AppError;
using kvr_core::Result;

constexpr std::string_view kLogTarget = "kvr_service::install";
constexpr std::size_t kMaxVisited = 8;  // the version itself and up to 7 ancestors
constexpr std::string_view kRefusedTitle = "安装清单里有不安全的路径";

// The error_code overload makes a missing or unreadable path count as "not a file" instead of
// throwing.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

AppError refused_path(std::string_view what, std::string_view text) {
  return kvr_core::validation_error(kRefusedTitle, std::string(what) + "「" + std::string(text) + "」会写到数据目录之外");
}

// Bytes a document was read from, when they were fetched (not taken from the cache).
using FetchedBytes = std::shared_ptr<const std::string>;

// Declared ahead of its definition because fetch_listed_version calls it, while the definition
// needs the cached_document template further down.
boost::asio::awaitable<Result<kvr_core::VersionDetail>> load_version_document(const InstallAccess& access,
                                                                              std::string_view version_id,
                                                                              const std::string& url,
                                                                              const std::optional<std::string>& sha1,
                                                                              FetchedBytes* bytes_out);

// Finds the id in the manifest, then loads the document from the listed url and digest. Both out
// parameters are optional; found_out is written only when the load succeeded.
boost::asio::awaitable<Result<kvr_core::VersionDetail>> fetch_listed_version(
    const InstallAccess& access, std::string id, versions::ManifestVersion* found_out = nullptr,
    FetchedBytes* bytes_out = nullptr) {
  auto found = co_await versions::find_manifest_version(access.manifest, id);
  if (!found) co_return std::unexpected(std::move(found.error()));
  auto detail = co_await load_version_document(access, id, found->url, found->sha1, bytes_out);
  // The move has to wait until the load is finished, because the load holds references to found's
  // url and sha1.
  if (detail && found_out) *found_out = std::move(*found);
  co_return detail;
}

// A library or natives file below the libraries folder, its relative path checked first.
Result<PlanEntry> library_entry(const InstallAccess& access, const kvr_core::Artifact& artifact,
                                std::string_view relative, PlanEntryKind kind) {
  // The check has to precede the join: with std::filesystem, appending an absolute path replaces
  // the base, so libraries / "/x/y" would become "/x/y", and ".." segments would climb out of the
  // folder.
  if (!kvr_core::is_safe_relative_path(relative)) return std::unexpected(refused_path("支持库路径", relative));
  return PlanEntry{kvr_core::libraries_dir(access.dirs) / fs::path(relative), artifact.url, artifact.sha1,
                   artifact.size.value_or(0), kind};
}

// Whether bytes are the ones a listed SHA-1 names; with none listed any bytes are.
bool matches_listed_sha1(const std::optional<std::string>& sha1, std::string_view bytes) {
  return !sha1 || sha1->empty() ||
         kvr_download::digest_text_matches(kvr_core::hex_digest(kvr_core::DigestKind::Sha1, bytes), *sha1);
}

// A metadata document through the cache: a cached value that reads back is used, one that does
// not is dropped; otherwise the document is fetched, parsed and cached (when it encodes).
// A fetched text must match `sha1` when one is listed before anything is planned from it: an
// answer that does not is asked for once more from the official address, then refused.
// `bytes_out` receives the fetched text (a cached document leaves it empty).
template <class T, class FromValue, class ToValue, class Parse>
boost::asio::awaitable<Result<T>> cached_document(const InstallAccess& access, std::string key, std::string url,
                                                  std::optional<std::string> sha1, FromValue from_value,
                                                  ToValue to_value, Parse parse, FetchedBytes* bytes_out) {
  auto& cache = *access.manifest.cache;
  if (auto hit = cache.get(key)) {
    // A hit ends here without a request, so bytes_out stays as the caller set it and the plan
    // entry gets no body.
    if (auto cached = from_value(*hit)) co_return std::move(*cached);
    cache.remove(key);
  }
  auto text = co_await access.manifest.fetch(url);
  if (!text) co_return std::unexpected(std::move(text.error()));
  if (!matches_listed_sha1(sha1, text->text)) {
    KVR_WARN(kLogTarget, "元数据与列出的 SHA-1 不符").with("url", url).with("source", text->source);
    // Built before the second request overwrites text, since the message names the source of the
    // first answer. It is also the error returned if the official request itself fails, so the
    // caller sees the digest mismatch and not the later network error.
    const AppError mismatch = kvr_core::app_error_with_hint(
        kvr_core::network_error("元数据校验不符", url + " 的内容与版本列表给出的 SHA-1 不符（" + text->source + "）"),
        "换一个下载源后再试");
    if (!access.manifest.fetch_official) co_return std::unexpected(mismatch);
    text = co_await access.manifest.fetch_official(url);
    if (!text || !matches_listed_sha1(sha1, text->text)) co_return std::unexpected(mismatch);
  }
  // The text is held in a shared pointer so that the same buffer can be parsed here and later
  // travel in a plan entry as its body. It is handed out only after parsing succeeded, and a text
  // that does not parse is never cached.
  auto bytes = std::make_shared<const std::string>(std::move(text->text));
  Result<T> document = parse(*bytes);
  if (!document) co_return document;
  if (bytes_out) *bytes_out = std::move(bytes);
  // Only JSON library exceptions are absorbed, which leaves the document usable for this call;
  // other exceptions reach the awaiting caller.
  try {
    cache.insert(key, to_value(*document));
  } catch (const nlohmann::json::exception&) {
    // Used uncached.
  }
  co_return document;
}

boost::asio::awaitable<Result<kvr_core::AssetIndexFile>> load_asset_index(const InstallAccess& access,
                                                                          const kvr_core::AssetIndex& index,
                                                                          FetchedBytes* bytes_out) {
  const std::string key = kvr_core::asset_index_cache_key(index);
  co_return co_await cached_document<kvr_core::AssetIndexFile>(access, key, index.url, index.sha1,
                                                   kvr_core::asset_index_file_from_value,
                                                   kvr_core::asset_index_file_to_value, kvr_core::parse_asset_index,
                                                   bytes_out);
}

boost::asio::awaitable<Result<kvr_core::VersionDetail>> load_version_document(const InstallAccess& access,
                                                                              std::string_view version_id,
                                                                              const std::string& url,
                                                                              const std::optional<std::string>& sha1,
                                                                              FetchedBytes* bytes_out) {
  // Keyed by the listed digest too: a version the list re-publishes is planned from its new text.
  std::string key = "versions:json:" + std::string(version_id);
  // For id "1.20" and digest "ab12" the key is "versions:json:1.20:ab12"; without a digest it
  // stays "versions:json:1.20", so the two are cached separately.
  if (sha1 && !sha1->empty()) key += ":" + *sha1;
  co_return co_await cached_document<kvr_core::VersionDetail>(access, key, url, sha1,
                                                  kvr_core::version_detail_from_value,
                                                  kvr_core::version_detail_to_value, kvr_core::parse_version_json,
                                                  bytes_out);
}

}  // namespace

// Loads from a caller-supplied url with no digest, so the text is accepted without a SHA-1
// comparison and cached under the key that holds only the id.
boost::asio::awaitable<Result<kvr_core::VersionDetail>> load_version_detail(const InstallAccess& access,
                                                                            std::string_view version_id,
                                                                            const std::string& url) {
  co_return co_await load_version_document(access, version_id, url, std::nullopt, nullptr);
}

// Reads or fetches the version's own document, then walks inherits_from upwards and folds each
// ancestor into merged. The result keeps own and merged apart because plan_assets chooses between
// them.
boost::asio::awaitable<Result<ResolvedVersion>> resolve_version(const InstallAccess& access,
                                                                std::string_view version_id) {
  if (auto ok = kvr_core::validate_version_id(version_id); !ok) co_return std::unexpected(std::move(ok.error()));
  auto json_path = kvr_core::version_json_path(access.dirs, version_id);
  if (!json_path) co_return std::unexpected(std::move(json_path.error()));

  ResolvedVersion out;
  // A local document that fails to read ends the resolution with its error; there is no fallback
  // to fetching. When it does read, source_url stays empty, which later keeps plan_assets from
  // planning the JSON file.
  if (is_file(*json_path)) {
    auto own = versions::read_version_json_file(*json_path);
    if (!own) co_return std::unexpected(std::move(own.error()));
    out.own = std::move(*own);
  } else {
    versions::ManifestVersion listed;
    auto own = co_await fetch_listed_version(access, std::string(version_id), &listed, &out.source_text);
    if (!own) co_return std::unexpected(std::move(own.error()));
    out.own = std::move(*own);
    out.source_url = std::move(listed.url);
    out.source_sha1 = std::move(listed.sha1);
  }
  // Holds the direct parent only, even when the chain is longer. Merged starts as a copy of own,
  // so a version without a parent has two equal documents.
  out.parent_id = out.own.inherits_from;
  out.merged = out.own;

  std::vector<std::string> visited{std::string(version_id)};
  std::optional<std::string> next = out.own.inherits_from;
  while (next) {
    // Ends a cycle without an error: for A inheriting B and B inheriting A, visited is [A, B] when
    // next is A again, and the result is A merged with B.
    if (std::ranges::find(visited, *next) != visited.end()) break;
    // The list starts at size 1 and grows by one per ancestor, so after seven ancestors it holds 8
    // and the walk stops. Further ancestors are not merged, and no error is raised.
    if (visited.size() >= kMaxVisited) break;
    // An ancestor id from a document names a folder too: checked before the disk is read.
    if (auto ok = kvr_core::validate_version_id(*next); !ok) co_return std::unexpected(std::move(ok.error()));
    visited.push_back(*next);
    auto parent = versions::read_installed_version(access.dirs, *next);
    // An ancestor that cannot be read from disk, for whatever reason, is looked up in the
    // manifest. No out parameters are passed, so an ancestor's url and text are not recorded in
    // the result.
    if (!parent) parent = co_await fetch_listed_version(access, *next);
    if (!parent) co_return std::unexpected(std::move(parent.error()));
    // Must be copied out before the next line moves the parent document into the merge.
    next = parent->inherits_from;
    out.merged = kvr_core::merge_parent_version_detail(std::move(out.merged), std::move(*parent));
  }

  out.skip_client_jar = out.parent_id && versions::find_version_client_jar(access.dirs, *out.parent_id).has_value();
  co_return out;
}

// Turns a resolution into a list of files with unique destinations. It expects the resolution that
// resolve_version gave for the same version_id. Lookups on disk decide what is listed, but nothing
// is written here; the one possible request is for the asset index. The resolution is used by
// reference across that await, so it must stay alive until the coroutine ends.
boost::asio::awaitable<Result<InstallPlan>> plan_assets(const InstallAccess& access, std::string_view version_id,
                                                        const ResolvedVersion& resolution) {
  // Both ids are validated again because they arrive as arguments here and are used to locate
  // version folders below.
  if (auto ok = kvr_core::validate_version_id(version_id); !ok) co_return std::unexpected(std::move(ok.error()));
  if (resolution.parent_id) {
    if (auto ok = kvr_core::validate_version_id(*resolution.parent_id); !ok)
      co_return std::unexpected(std::move(ok.error()));
  }
  const kvr_core::RuleContext context = kvr_core::current_rule_context();
  const std::string_view natives_key = kvr_core::current_platform_profile().rule_os_name;
  const bool parent_installed =
      resolution.parent_id && versions::read_installed_version(access.dirs, *resolution.parent_id).has_value();
  // With the parent's document installed, only the version's own libraries and asset index are
  // planned; otherwise the merged document is used, so the plan also covers what the ancestors
  // list.
  const kvr_core::VersionDetail& chosen = parent_installed ? resolution.own : resolution.merged;

  std::vector<PlanEntry> entries;
  auto json_path = kvr_core::version_json_path(access.dirs, version_id);
  auto jar_path = kvr_core::version_jar_path(access.dirs, version_id);
  if (!json_path) co_return std::unexpected(std::move(json_path.error()));
  if (!jar_path) co_return std::unexpected(std::move(jar_path.error()));

  // Needs a source_url, which resolve_version sets only for a fetched document. The size is 0
  // because none is known, and source_text is empty when the document came from the cache.
  if (!is_file(*json_path) && resolution.source_url)
    entries.push_back({*json_path, *resolution.source_url, resolution.source_sha1, 0, PlanEntryKind::VersionJson,
                       resolution.source_text});

  // Taken from merged even when chosen is the version's own document, so a client listed only by
  // an ancestor is still found. The pointer refers into resolution.
  const kvr_core::Artifact* client =
      resolution.merged.downloads && resolution.merged.downloads->client ? &*resolution.merged.downloads->client : nullptr;
  // Looked up again although skip_client_jar answers the same question, since that flag dates from
  // the time of resolution. Either one being true keeps the jar out of the plan.
  const bool parent_jar =
      resolution.parent_id && versions::find_version_client_jar(access.dirs, *resolution.parent_id).has_value();
  // A jar in place is planned like every other file when its digest is listed: the download's
  // check of the existing file then keeps a sound one and fetches a damaged one again. Without a
  // digest an existing jar cannot be judged and is left as it is.
  const bool jar_checkable = client && client->sha1 && !client->sha1->empty();
  if (client && !resolution.skip_client_jar && (jar_checkable || !is_file(*jar_path)) && !parent_jar)
    entries.push_back({*jar_path, client->url, client->sha1, client->size.value_or(0), PlanEntryKind::ClientJar});

  for (const auto& library : chosen.libraries) {
    if (!kvr_core::library_rules_allow(library, context)) continue;
    if (auto artifact = kvr_core::resolve_library_artifact(library)) {
      // The listed path wins over the one derived from the library name. When neither exists, the
      // artifact is passed over without an error.
      std::optional<std::string> relative = artifact->path ? artifact->path : kvr_core::library_path(library.name);
      if (relative) {
        auto entry = library_entry(access, *artifact, *relative, PlanEntryKind::Library);
        if (!entry) co_return std::unexpected(std::move(entry.error()));
        entries.push_back(std::move(*entry));
      }
    }
    // Independent of the artifact above, so a single library can add both a Library and a Natives
    // entry.
    if (const auto* native = kvr_core::library_native_artifact(library, natives_key)) {
      std::string relative = native->path ? *native->path : kvr_core::library_native_classifier(library, natives_key).value_or("");
      auto entry = library_entry(access, *native, relative, PlanEntryKind::Natives);
      if (!entry) co_return std::unexpected(std::move(entry.error()));
      entries.push_back(std::move(*entry));
    }
  }

  if (chosen.asset_index) {
    const kvr_core::AssetIndex& index = *chosen.asset_index;
    // The file name comes from the merged document while the index content comes from chosen. It
    // must be a plain name because it is joined directly to the indexes folder.
    const std::string name = version_asset_index_id(resolution.merged) + ".json";
    if (!kvr_core::is_plain_name(name)) co_return std::unexpected(refused_path("资源索引名", name));
    FetchedBytes index_bytes;
    // The index has to be loaded during planning, since its objects determine the remaining
    // entries. index_bytes stays null if it came from the cache.
    auto document = co_await load_asset_index(access, index, &index_bytes);
    if (!document) co_return std::unexpected(std::move(document.error()));
    entries.push_back({kvr_core::asset_indexes_dir(access.dirs) / name, index.url, index.sha1, index.size.value_or(0),
                       PlanEntryKind::AssetIndex, std::move(index_bytes)});
    entries.reserve(entries.size() + document->objects.size());
    for (const auto& [object_name, object] : document->objects) {
      // Checked before the hash is cut and used in a path and a URL. One bad hash refuses the
      // whole plan.
      if (!kvr_core::is_asset_hash(object.hash)) co_return std::unexpected(refused_path("资源文件摘要", object.hash));
      auto destination = kvr_core::asset_object_path(access.dirs, object.hash);
      if (!destination) co_return std::unexpected(std::move(destination.error()));
      // Objects are addressed by the first two characters and then the full hash: "ab12..."
      // becomes base + "/ab/ab12...". The same hash also serves as the entry's expected SHA-1.
      const std::string_view prefix = std::string_view(object.hash).substr(0, 2);
      std::string url = access.asset_objects_base;
      url += '/';
      url += prefix;
      url += '/';
      url += object.hash;
      entries.push_back({std::move(*destination), std::move(url), object.hash, object.size, PlanEntryKind::Asset});
    }
  }

  // Sorting by destination puts duplicates side by side, which unique requires. Because the sort
  // is stable, the entry added first survives: two asset names sharing one hash end up as one
  // download.
  std::ranges::stable_sort(entries, {}, &PlanEntry::destination);
  auto dup = std::ranges::unique(entries, {}, &PlanEntry::destination);
  entries.erase(dup.begin(), dup.end());
  // Groups the entries by kind in enumerator order; stability keeps them sorted by destination
  // within a kind. This has to follow the removal of duplicates, which depends on the destination
  // order.
  std::ranges::stable_sort(entries, {}, &PlanEntry::kind);
  // The plan carries the merged document even when its entries were drawn from the version's own.
  co_return InstallPlan{resolution.merged, std::string(version_id), std::move(entries)};
}

// Runs both phases in order. The resolution lives in this coroutine's frame, which keeps the
// references held by plan_assets valid until it completes.
boost::asio::awaitable<Result<InstallPlan>> resolve_install_version(const InstallAccess& access,
                                                                    std::string_view version_id) {
  auto resolution = co_await resolve_version(access, version_id);
  if (!resolution) co_return std::unexpected(std::move(resolution.error()));
  co_return co_await plan_assets(access, version_id, *resolution);
}

}  // namespace kvr_service::install
