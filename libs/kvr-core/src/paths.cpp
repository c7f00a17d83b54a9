/*
 * Decides where data and cache live, creates private folders, and turns ids, hashes and library
 * coordinates into paths below those roots. Root selection works on a set of inputs gathered from
 * the process, so it can also run on given ones. The path builders only compute; names from
 * outside are checked before they are joined, and a refusal travels through the later joins as an
 * error.
 */
#include "kvr/core/paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "kvr/core/config.hpp"
#include "kvr/core/logging.hpp"
#include "kvr/core/path_check.hpp"
#include "kvr/core/text.hpp"

namespace kvr_core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kvr_service::paths";

bool is_system_location(const fs::path& exe) {
  std::error_code ec;
  // Links are resolved first, so a program started through a link is judged by its real place. If
  // that fails, the path is used as given.
  fs::path real = fs::weakly_canonical(exe, ec);
  if (ec) real = exe;
  auto it = real.begin();
  if (it == real.end() || *it != "/") return false;
  ++it;
  if (it == real.end()) return false;
  // Only the first folder below the root counts: "/usr/local/bin/x" is a system location, "/opt/x"
  // is not.
  return *it == "usr" || *it == "bin" || *it == "sbin";
}

// Proves that the folder is writable by creating it and writing a file, so calling this has side
// effects on disk. Any failure means no portable mode.
std::optional<fs::path> portable_root(const RootInputs& in) {
  if (!in.executable || !in.executable->has_parent_path()) return std::nullopt;
  if (is_system_location(*in.executable)) return std::nullopt;
  const fs::path dir = in.executable->parent_path() / "data";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::nullopt;
  const fs::path probe = dir / ".kvr-write-probe";
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    if (!out) return std::nullopt;
    out << '1';
    // Without the flush the byte may still sit in the buffer, and a full disk would pass the check
    // below.
    out.flush();
    if (!out) return std::nullopt;
  }
  fs::remove(probe, ec);  // a probe left behind is harmless
  return dir;
}

// The shared per-user temporary folder, or a fresh private one when its name is taken.
fs::path private_temp_folder(const platform::UserEnvironment& user) {
  if (auto dir = platform::private_temp_dir(user)) return *dir;
  // mkdtemp replaces the X characters in place, so it needs a writable string, and `templ` holds
  // the real name afterwards.
  std::string templ = (user.temp_base / ("kavrel-" + std::to_string(user.uid) + "-XXXXXX")).string();
  if (::mkdtemp(templ.data()) != nullptr) return fs::path(templ);
  // Last resort, relative to the working directory.
  return fs::path("KVR-cache");
}

// A plain name has no separator and is not "." or "..", so the result is a direct child of `base`.
Result<fs::path> join_plain(fs::path base, std::string_view name) {
  if (!is_plain_name(name))
    return std::unexpected(validation_error("名称不合法", "不能用作文件或文件夹名称：\"" + std::string(name) + "\""));
  return base / std::string(name);
}

// A refused base stays refused; otherwise `tail` goes below it.
Result<fs::path> joined(Result<fs::path> base, const fs::path& tail) {
  if (!base) return base;
  return *base / tail;
}

}  // namespace

RootInputs process_root_inputs() {
  RootInputs in;
  if (const char* home = std::getenv("KVR_HOME")) in.kvr_home = home;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read the executable stays unset, which rules out portable mode.
  if (!ec) in.executable = std::move(exe);
  in.user = platform::UserEnvironment::from_process();
  return in;
}

// Tries KVR_HOME, then a writable "data" folder beside the program, then the user's data folder,
// and last a relative "KVR". A blank or non-UTF-8 KVR_HOME is passed over without an error.
fs::path choose_data_root(const RootInputs& in) {
  if (in.kvr_home && is_valid_utf8(*in.kvr_home) && !is_blank(*in.kvr_home)) {
    fs::path root(std::string(trim_white_space(*in.kvr_home)));
    KVR_DEBUG(kTarget, "使用 KVR_HOME 指定的数据目录").with("path", root);
    return root;
  }
  if (auto portable = portable_root(in)) {
    KVR_DEBUG(kTarget, "便携模式：数据目录位于程序同级").with("path", *portable);
    return *portable;
  }
  fs::path root = "KVR";
  if (auto base = platform::data_home(in.user)) root = *base / "KVR";
  KVR_WARN(kTarget, "程序目录不可写，回落到用户目录").with("path", root);
  return root;
}

fs::path choose_data_root() { return choose_data_root(process_root_inputs()); }

fs::path cache_root_dir(const RootInputs& in) {
  if (auto base = platform::cache_home(in.user)) return *base / "KVR" / "cache";
  return private_temp_folder(in.user) / "KVR" / "cache";
}

fs::path cache_root_dir() { return cache_root_dir(process_root_inputs()); }

// Creates missing parents first, by recursion. New folders get mode 0700; existing ones keep their
// permissions. An empty path counts as success, which also ends the recursion for relative paths.
std::error_code create_private_dirs(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty()) return ec;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ec;
    return std::make_error_code(std::errc::not_a_directory);
  }
  // Only a missing path leads to creation; other failures, such as denied access, are returned.
  if (errno != ENOENT) return {errno, std::generic_category()};
  // The parent of "/" is "/" itself, so the comparison stops endless recursion there.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent = create_private_dirs(dir.parent_path())) return parent;
  }
  // EEXIST is accepted because another process may create the folder between the stat and this
  // call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  return ec;
}

VoidResult ensure_data_root(const DataDirs& dirs) {
  if (auto ec = create_private_dirs(dirs.root)) return std::unexpected(file_operation_error(ec, "创建数据目录"));
  return {};
}


bool is_asset_hash(std::string_view hash) noexcept {
  if (hash.size() != 40) return false;
  for (char c : hash)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

fs::path config_file_path(const DataDirs& d) { return d.root / "config.toml"; }
fs::path accounts_file_path(const DataDirs& d) { return d.root / "accounts.toml"; }
fs::path authlib_injector_jar_path(const DataDirs& d) { return d.root / "authlib-injector.jar"; }
fs::path versions_dir(const DataDirs& d) { return d.root / "versions"; }
fs::path libraries_dir(const DataDirs& d) { return d.root / "libraries"; }
fs::path assets_dir(const DataDirs& d) { return d.root / "assets"; }
fs::path asset_indexes_dir(const DataDirs& d) { return assets_dir(d) / "indexes"; }
fs::path java_runtimes_dir(const DataDirs& d) { return d.root / "java"; }
fs::path http_cache_dir(const DataDirs& d) { return d.cache / "http"; }
fs::path temp_cache_dir(const DataDirs& d) { return d.cache / "temp"; }
fs::path skin_cache_dir(const DataDirs& d) { return d.cache / "skin"; }
fs::path skin_blob_dir(const DataDirs& d) { return skin_cache_dir(d) / "blob"; }

Result<fs::path> version_dir(const DataDirs& d, std::string_view id) { return join_plain(versions_dir(d), id); }

Result<fs::path> version_json_path(const DataDirs& d, std::string_view id) {
  // The file name is built from the raw id, but version_dir has to accept that id before it is
  // used: "1.20" gives versions/1.20/1.20.json.
  return joined(version_dir(d, id), (std::string(id) + ".json"));
}

Result<fs::path> version_jar_path(const DataDirs& d, std::string_view id) {
  return joined(version_dir(d, id), (std::string(id) + ".jar"));
}

Result<fs::path> version_natives_dir(const DataDirs& d, std::string_view id) {
  return joined(version_dir(d, id), "natives");
}

Result<fs::path> version_meta_dir(const DataDirs& d, std::string_view id) {
  return joined(version_dir(d, id), "KVR");
}

Result<fs::path> instance_settings_path(const DataDirs& d, std::string_view id) {
  return joined(version_meta_dir(d, id), "instance.toml");
}

Result<fs::path> java_runtime_dir(const DataDirs& d, std::string_view component) {
  return join_plain(java_runtimes_dir(d), component);
}

Result<fs::path> java_runtime_exe_path(const DataDirs& d, std::string_view component) {
  return joined(java_runtime_dir(d, component), fs::path("bin") / "java");
}

Result<fs::path> asset_object_path(const DataDirs& d, std::string_view hash) {
  if (!is_asset_hash(hash))
    return std::unexpected(validation_error("资源哈希不合法", "不是 40 位十六进制的哈希：\"" + std::string(hash) + "\""));
  // Objects are spread over folders named by the first two digits, so a hash starting "ab12" lies
  // in objects/ab. The length check above guarantees those digits, and letter case is kept.
  return assets_dir(d) / "objects" / std::string(hash.substr(0, 2)) / std::string(hash);
}

Result<fs::path> skin_index_path(const DataDirs& d, std::string_view key) {
  if (!is_plain_name(key))
    return std::unexpected(validation_error("名称不合法", "不能用作文件或文件夹名称：\"" + std::string(key) + "\""));
  return skin_cache_dir(d) / "index" / (std::string(key) + ".json");
}

// Turns group:artifact:version, with an optional classifier and @extension, into a relative
// repository path. "com.example:lib:1.2:linux@zip" becomes
// "com/example/lib/1.2/lib-1.2-linux.zip"; without '@' the extension is "jar". Malformed input
// gives nothing.
std::optional<std::string> library_path(std::string_view coordinate) {
  const std::string_view text = trim_white_space(coordinate);
  if (text.empty()) return std::nullopt;
  std::string_view coord = text;
  std::string_view ext = "jar";
  if (const auto at = text.rfind('@'); at != std::string_view::npos) {
    coord = text.substr(0, at);
    ext = text.substr(at + 1);
    if (coord.empty() || ext.empty()) return std::nullopt;
  }
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto colon = coord.find(':', start);
    // Empty pieces are kept, so "a::1" yields an empty artifact that the check below refuses.
    parts.push_back(coord.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 3 || parts.size() > 4) return std::nullopt;
  // NUL is refused too: it would cut the path short in every system call.
  const auto safe = [](std::string_view p) {
    // The explicit length of 3 is needed to make the NUL part of the search set.
    return !p.empty() && p.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           p.find("..") == std::string_view::npos;
  };
  for (auto p : parts)
    if (!safe(p)) return std::nullopt;
  // Dots in the group become slashes, so a leading dot would turn the result into an absolute
  // path.
  if (!safe(ext) || parts[0].front() == '.') return std::nullopt;

  std::string group(parts[0]);
  for (auto& c : group)
    if (c == '.') c = '/';
  std::string file = std::string(parts[1]) + "-" + std::string(parts[2]);
  if (parts.size() == 4) file += "-" + std::string(parts[3]);
  file += "." + std::string(ext);
  return group + "/" + std::string(parts[1]) + "/" + std::string(parts[2]) + "/" + file;
}

// Counts direct subfolders only. Links to folders are not counted, and a folder that cannot be
// opened gives 0.
std::uint32_t count_dirs_in_dir(const fs::path& dir) noexcept {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  std::uint32_t count = 0;
  // The descriptor belongs to `d` and is closed with it, so it must not be closed separately.
  const int fd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      // Some file systems leave the type out; ask without following a link.
      struct stat st {};
      is_dir = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    // Stops at the largest value instead of wrapping to 0.
    if (is_dir && count < UINT32_MAX) ++count;
  }
  ::closedir(d);
  return count;
}

}  // namespace kvr_core
