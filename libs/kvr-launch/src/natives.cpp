/*
 * Fills one flat folder with the native libraries found in a list of zip archives, then deletes
 * the regular files there that no archive accounted for. The archives are worked through in the
 * given order, and each adds the file names it wants to a shared set and its counts to a shared
 * summary. Cleaning has to come last, because it takes a name absent from that set for a leftover.
 * Trouble with a single archive or entry is logged and skipped, so the call returns an error only
 * when the folder cannot be created.
 */
#include "kvr/launch/natives.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "kvr/core/logging.hpp"
#include "kvr/core/path_check.hpp"
#include "kvr/core/platform/unique_fd.hpp"

namespace kvr_launch {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "kvr_launch::natives";

struct ZipCloser {
  // Discarding closes the archive without writing anything back, which suits one opened read-only
  // and leaves no failure to handle.
  void operator()(zip_t* z) const noexcept { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the ending counts, in any ASCII case, and the endings of all three systems are accepted
// whatever the current one is. `libx.so.1` does not match.
bool is_native_library(std::string_view file_name) noexcept {
  std::string lower(file_name);
  for (auto& c : lower) c = ascii_lower(c);
  return lower.ends_with(".dll") || lower.ends_with(".so") || lower.ends_with(".dylib");
}

// Prefixes are compared, case included, with the entry's full path in the archive and not with the
// bare file name. An empty prefix excludes everything.
bool excluded(std::string_view name, const std::vector<std::string>& prefixes) noexcept {
  for (const auto& prefix : prefixes)
    if (name.starts_with(prefix)) return true;
  return false;
}

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The text belongs to the error object, so it is copied before zip_error_fini releases it.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Copies one entry's content into `target`, created or truncated.
std::expected<void, std::string> write_entry(zip_file_t* entry, const fs::path& target) {
  kvr_core::platform::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(std::string(zip_error_strerror(zip_file_get_error(entry))));
    if (n == 0) break;
    // write may take less than asked. If 65536 bytes were read and 4096 went out, the next round
    // continues at offset 4096 with 61440 left.
    for (zip_int64_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::error_code(errno, std::generic_category()).message());
      }
      done += w;
    }
  }
  // Closed by hand because some file systems report a failed write only at this point.
  if (out.close() != 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  return {};
}

void unpack_jar(const NativesJar& jar, const fs::path& dir, std::unordered_set<std::string>& kept,
                NativesSummary& summary) {
  // Opened once just to tell a file that cannot be read from one that is not a zip, so the two get
  // different log messages. The descriptor is gone again before libzip opens the file.
  if (kvr_core::platform::UniqueFd probe(::open(jar.jar.c_str(), O_RDONLY | O_CLOEXEC)); !probe) {
    KVR_WARN(kTarget, "natives 包打不开，已跳过")
        .with("path", jar.jar)
        .with("error", std::error_code(errno, std::generic_category()).message());
    return;
  }
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(jar.jar.c_str(), ZIP_RDONLY, &code));
  if (!archive) {
    KVR_WARN(kTarget, "natives 包不是有效 zip，已跳过").with("path", jar.jar).with("error", zip_error_text(code));
    return;
  }

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    zip_stat_t st;
    zip_stat_init(&st);
    // Declared inside the loop so that each entry is closed before the next one and before the
    // archive it belongs to.
    std::unique_ptr<zip_file_t, ZipFileCloser> entry;
    // libzip marks which fields it could fill in; both name and size are needed below.
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE)) {
      KVR_DEBUG(kTarget, "跳过损坏的 zip 条目").with("index", index).with("error", zip_strerror(archive.get()));
      continue;
    }
    const std::string_view name = st.name;
    if (name.ends_with('/') || name.ends_with('\\')) continue;
    // Only names that stay inside the archive's root are used; the folder parts are dropped.
    if (!kvr_core::is_safe_relative_path(name)) continue;
    const auto slash = name.rfind('/');
    // `linux/x64/libx.so` becomes `libx.so`, so entries from different folders or archives that
    // share a file name also share one target.
    const std::string file_name(slash == std::string_view::npos ? name : name.substr(slash + 1));
    if (file_name.empty() || !is_native_library(file_name) || excluded(name, jar.exclude)) continue;

    const fs::path target = dir / file_name;
    // Recorded before anything is written, so a file that is already current, or whose extraction
    // fails, is not removed as a leftover.
    kept.insert(file_name);
    struct stat existing {};
    // Size is the only test: a 81920-byte file counts as current for an 81920-byte entry, and its
    // content is not compared. This comes before opening the entry, so a match needs no
    // decompression.
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        static_cast<zip_uint64_t>(existing.st_size) == st.size) {
      ++summary.up_to_date;
      continue;
    }
    entry.reset(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
    if (!entry) {
      KVR_DEBUG(kTarget, "跳过损坏的 zip 条目").with("index", index).with("error", zip_strerror(archive.get()));
      continue;
    }
    if (auto written = write_entry(entry.get(), target); !written) {
      KVR_WARN(kTarget, "写出 natives 失败，已跳过").with("path", target).with("error", written.error());
      continue;
    }
    ++summary.extracted;
  }
}

void remove_leftovers(const fs::path& dir, const std::unordered_set<std::string>& kept, NativesSummary& summary) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    struct stat st {};
    // Folders are left alone. stat follows links, so a link to a regular file can be removed, but
    // unlink takes away only the link. A file that cannot be removed is left and not counted.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (kept.contains(path.filename().native())) continue;
    if (::unlink(path.c_str()) != 0) continue;
    KVR_DEBUG(kTarget, "清理上一版残留的 natives").with("path", path);
    ++summary.removed;
  }
}

}  // namespace

kvr_core::Result<NativesSummary> extract_natives(std::span<const NativesJar> jars, const fs::path& natives_dir) {
  std::error_code ec;
  fs::create_directories(natives_dir, ec);
  if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "创建 natives 目录"));
  NativesSummary summary;
  // Shared by all archives, so a library wanted by any of them survives the cleaning.
  std::unordered_set<std::string> kept;
  for (const auto& jar : jars) unpack_jar(jar, natives_dir, kept, summary);
  remove_leftovers(natives_dir, kept, summary);
  return summary;
}

}  // namespace kvr_launch
