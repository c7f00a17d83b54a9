/*
 * Checks on disk what a resolved version needs to start and gathers its classpath and native jars.
 * Library jars that are absent are listed in the result and do not stop the check, whereas an
 * absent client jar or asset index ends it with an error and a hint. Paths and ids taken from
 * version documents are checked before they are joined to a folder.
 */
#include "kvr/launch/version_files.hpp"

#include <sys/stat.h>

#include <unordered_set>

#include <fmt/format.h>

#include "kvr/core/library_select.hpp"
#include "kvr/core/path_check.hpp"
#include "kvr/core/version_folder.hpp"
#include "kvr/core/version_id.hpp"

namespace kvr_launch {
namespace fs = std::filesystem;
namespace {

// Follows links, so a link to a regular file counts. A failed lookup counts as no file.
bool is_file(const fs::path& path) noexcept {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A relative path from a document joins the libraries folder only when it stays below it.
std::optional<fs::path> below(const fs::path& dir, const std::optional<std::string>& relative) {
  // Gives nothing for an absent path as well as a refused one, so callers skip both alike.
  if (!relative || !kvr_core::is_safe_relative_path(*relative)) return std::nullopt;
  return dir / *relative;
}

}  // namespace

std::optional<std::string> native_library_relative_path(const kvr_core::Library& library,
                                                        const kvr_core::RuleContext& context) {
  auto classifier = kvr_core::library_native_classifier(library, context.os_name);
  if (!classifier) return std::nullopt;
  // The classifier becomes the fourth part of the name: g:a:1 with natives-linux is looked up as
  // g:a:1:natives-linux.
  return kvr_core::library_path(library.name + ":" + *classifier);
}

kvr_core::Result<VersionFileCheck> check_version_files(const kvr_core::DataDirs& dirs, const ResolvedVersion& version,
                                                       const kvr_core::RuleContext& context) {
  if (version.chain.empty())
    return std::unexpected(kvr_core::validation_error("版本名不合法", "没有要检查的版本"));
  // Every id becomes a folder name below: each is checked before any path is built.
  for (const auto& id : version.chain)
    if (auto ok = kvr_core::validate_version_id(id); !ok) return std::unexpected(std::move(ok.error()));
  const std::string& version_id = version.chain.front();
  const fs::path libraries = kvr_core::libraries_dir(dirs);

  VersionFileCheck out;
  // Holds the identity keys of libraries already taken for the classpath. Native jars are not
  // checked against it.
  std::unordered_set<std::string> seen;
  for (const auto& library : version.detail.libraries) {
    if (!kvr_core::library_rules_allow(library, context)) continue;

    if (library.natives && !library.natives->empty() && library.natives->contains(context.os_name)) {
      if (const auto* native = kvr_core::library_native_artifact(library, context.os_name)) {
        // The path written in the document comes first; the one derived from the library name is
        // used only when there is none.
        auto relative = native->path ? native->path : native_library_relative_path(library, context);
        if (auto jar = below(libraries, relative)) {
          if (!is_file(*jar)) out.missing.push_back(*jar);
          // A native jar is listed here even when it was just reported missing, so the list is
          // complete once the file has been fetched. Without an extract block nothing is excluded.
          out.natives.push_back({*jar, library.extract ? library.extract->exclude : std::vector<std::string>{}});
        }
      }
    }

    // There is no else here: a library can supply a native jar and an ordinary jar, and both are
    // then handled.
    auto artifact = kvr_core::resolve_library_artifact(library);
    if (!artifact) continue;
    // The first library of a group, artifact and classifier wins; later versions of it add nothing.
    if (!seen.insert(kvr_core::library_identity_key(library.name)).second) continue;
    auto jar = below(libraries, artifact->path ? artifact->path : kvr_core::library_path(library.name));
    if (!jar) continue;
    if (!is_file(*jar)) out.missing.push_back(*jar);
    // A missing jar still takes its place, so the classpath order follows the document whatever is
    // on disk.
    out.classpath.push_back(std::move(*jar));
  }

  // A loader version usually has no jar of its own and runs on the jar of a version it inherits from.
  std::optional<fs::path> client;
  for (const auto& id : version.chain) {
    auto dir = kvr_core::version_dir(dirs, id);
    if (!dir) return std::unexpected(std::move(dir.error()));
    // The search stops at the first jar found, so a version's own jar wins over those of the
    // versions behind it in the chain.
    if ((client = kvr_core::locate_version_jar(*dir, id))) break;
  }
  if (!client) {
    return std::unexpected(kvr_core::app_error_with_hint(
        kvr_core::not_found_error("找不到客户端 jar", fmt::format("{} 的目录里没有 .jar 文件", version_id)),
        "重新安装这个版本"));
  }
  // The client jar goes after all libraries, so a class present in both is loaded from the
  // library.
  out.classpath.push_back(std::move(*client));

  const std::string index_id = kvr_core::version_asset_index_id(version.detail);
  const std::string index_name = index_id + ".json";
  // The id comes from the version document, so it must be a plain file name before it is joined to
  // the index folder.
  if (!kvr_core::is_plain_name(index_name) || !is_file(kvr_core::asset_indexes_dir(dirs) / index_name)) {
    return std::unexpected(kvr_core::app_error_with_hint(
        kvr_core::not_found_error("缺少资源索引", fmt::format("{} 下找不到 indexes/{}.json",
                                                              kvr_core::assets_dir(dirs).string(), index_id)),
        "在下载页对这个版本点「校验并修复」，会补下缺失的资源索引"));
  }
  // Success does not mean that every file is there: the caller still has to look at missing.
  return out;
}

}  // namespace kvr_launch
