/*
 * Completes a downloaded Java runtime folder and tells whether one is complete.
 * runtime_finish_plan sorts the file list into directories, executables and links;
 * finish_runtime_install applies them in that order and writes a mark file last, so an install
 * that stops halfway has no new mark. Directories and links are compared with the real path of the
 * folder before they are made, so existing links can't lead them outside it.
 */
#include "kvr/launch/runtime_folder.hpp"

#include <sys/stat.h>

#include <kvr/core/path_check.hpp>
#include <kvr/core/platform/atomic_file.hpp>

namespace kvr_launch {
namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> split_parts(std::string_view path) {
  // Empty parts are kept: "a//b" gives three parts and an empty path gives one, so the result is
  // never empty.
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

// Compares whole path components, so /r/java2 is not within /r/java although the text begins the
// same. Nothing is looked up on disk, so callers pass resolved or normalized paths.
bool path_within(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

kvr_core::AppError finish_error(const std::error_code& ec, std::string_view what) {
  return kvr_core::file_operation_error(ec, what);
}

}  // namespace

bool runtime_link_target_inside(std::string_view link_path, std::string_view target) noexcept {
  if (!kvr_core::is_safe_relative_path(link_path) || target.empty()) return false;
  const auto parts = split_parts(target);
  // Only ".." parts at the start count as climbs. A target made of nothing else names no entry and
  // is refused.
  std::size_t climbs = 0;
  while (climbs < parts.size() && parts[climbs] == "..") ++climbs;
  if (climbs == parts.size()) return false;
  for (std::size_t i = climbs; i < parts.size(); ++i)
    if (!kvr_core::is_plain_name(parts[i])) return false;
  // For the link a/b/l the depth is 2: the target ../../c climbs 2 and stays in the folder, while
  // ../../../c climbs 3 and is refused.
  const std::size_t depth = split_parts(link_path).size() - 1;  // folders above the link
  return climbs <= depth;
}

RuntimeFinishPlan runtime_finish_plan(const kvr_core::TextMap<kvr_core::RuntimeFile>& files,
                                      std::span<const kvr_core::RuntimeFileDownload> downloads) {
  RuntimeFinishPlan plan;
  for (const auto& [path, file] : files) {
    if (file.type == "directory") {
      plan.directories.push_back(path);
    } else if (file.type == "link" && file.target && runtime_link_target_inside(path, *file.target)) {
      plan.links.push_back({path, *file.target});
    }
  }
  for (const auto& download : downloads)
    if (download.executable) plan.executables.push_back(download.path);
  return plan;
}

kvr_core::VoidResult finish_runtime_install(const fs::path& folder, const RuntimeFinishPlan& plan) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(finish_error(ec, "创建 Java 运行时目录"));
  // canonical needs an existing path, hence the creation first. The result is the base for the
  // checks below, which would misjudge a folder reached through a link.
  const fs::path real_folder = fs::canonical(folder, ec);
  if (ec) return std::unexpected(finish_error(ec, "创建 Java 运行时目录"));

  for (const auto& dir : plan.directories) {
    // The directory may not exist yet, so weakly_canonical resolves just the part that does.
    const fs::path at = folder / dir;
    // Through a link that leads out, nothing is made.
    if (!path_within(fs::weakly_canonical(at, ec), real_folder) || ec) continue;
    fs::create_directories(at, ec);
    if (ec && !fs::is_directory(at)) return std::unexpected(finish_error(ec, "创建 Java 运行时目录"));
  }
  for (const auto& file : plan.executables) {
    const fs::path at = folder / file;
    if (::chmod(at.c_str(), 0755) != 0)
      return std::unexpected(finish_error(std::error_code(errno, std::generic_category()), "设置 Java 运行时文件权限"));
  }
  for (const auto& link : plan.links) {
    const fs::path at = folder / link.path;
    fs::create_directories(at.parent_path(), ec);
    if (ec) return std::unexpected(finish_error(ec, "创建 Java 运行时链接"));
    const fs::path real_parent = fs::canonical(at.parent_path(), ec);
    if (ec) return std::unexpected(finish_error(ec, "创建 Java 运行时链接"));
    if (!path_within(real_parent, real_folder)) continue;
    // The target is judged from the resolved parent, because the system follows a relative link
    // from there: in /r/a, the target ../b/f becomes /r/b/f.
    if (!path_within((real_parent / link.target).lexically_normal(), real_folder)) continue;
    // symlink_status looks at the entry itself, so an old link to a directory is replaced while a
    // real directory is kept.
    const auto existing = fs::symlink_status(at, ec);
    if (fs::is_directory(existing)) continue;
    if (fs::exists(existing)) fs::remove(at, ec);
    fs::create_symlink(link.target, at, ec);
    if (ec) return std::unexpected(finish_error(ec, "创建 Java 运行时链接"));
  }
  // This stays the last step, since runtime_install_complete takes the mark as proof that the
  // steps before it succeeded.
  if (auto written = kvr_core::platform::write_file_durably(folder / kRuntimeInstalledMark, "ok\n"); !written)
    return std::unexpected(kvr_core::file_operation_error(written.error(), "写入 Java 运行时完成标记"));
  return {};
}

kvr_core::VoidResult forget_runtime_install(const fs::path& folder) {
  std::error_code ec;
  // Removing a mark that isn't there is not an error, so this can be called on a folder that was
  // never finished.
  fs::remove(folder / kRuntimeInstalledMark, ec);
  if (ec) return std::unexpected(finish_error(ec, "清除 Java 运行时完成标记"));
  return {};
}

bool runtime_install_complete(const fs::path& folder) {
  std::error_code ec;
  // The mark has to be a regular file itself, while bin/java may also be a link to one.
  return fs::is_regular_file(fs::symlink_status(folder / kRuntimeInstalledMark, ec)) &&
         fs::is_regular_file(folder / "bin" / "java", ec);
}

std::uint64_t runtime_dir_size(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // lstat does not follow links, so a link adds only its own size and a link cycle can't cause
    // endless recursion. Entries that can't be read are left out of the total.
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      total += runtime_dir_size(it->path());
    } else {
      total += static_cast<std::uint64_t>(st.st_size);
    }
  }
  return total;
}

}  // namespace kvr_launch
