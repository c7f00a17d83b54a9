/*
 * Unpacks one executable from a ZIP package through libzip and succeeds only when the result has
 * the expected size and SHA-256. extract_update_package picks the first entry whose last path part
 * matches the wanted name, checks its declared encryption, method and size before it creates the
 * target, then copies it in blocks under a byte limit. The declared values serve to stop early;
 * the verdict rests on the bytes counted and on verify_update_file. The output path comes from the
 * caller alone, so folder parts inside the archive have no effect on where the file lands.
 */
#include "kvr/update/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "kvr/core/platform/unique_fd.hpp"
#include "kvr/update/verify.hpp"

namespace kvr_update {
namespace {

using kvr_core::AppError;
using kvr_core::ErrorCode;
namespace fs = std::filesystem;

constexpr std::string_view kDamagedTitle = "更新包已损坏";
constexpr std::string_view kWrongContentTitle = "更新包内容不对";

struct ZipCloser {
  // zip_discard closes the archive without writing any change back to the package.
  void operator()(zip_t* z) const noexcept { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};

std::string zip_code_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // Copied into a string before zip_error_fini, which may free the text that zip_error_strerror
  // returned.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

AppError entry_error(std::string text) {
  return AppError{ErrorCode::Parse, std::string(kDamagedTitle), std::move(text), std::nullopt, false};
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The entry's file name after its folder parts (either separator); none for a folder entry or a
// name that ends in "..".
std::optional<std::string_view> last_component(std::string_view entry) {
  // "a/b/app" and "a\b\app" both give "app", while "a/" and "a/.." give none. The result points
  // into the entry's own name and lives no longer than it.
  if (entry.empty() || entry.back() == '/' || entry.back() == '\\') return std::nullopt;
  const auto cut = entry.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? entry : entry.substr(cut + 1);
  if (last == "..") return std::nullopt;
  return last;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Clamps at the largest value instead of wrapping, so that a huge expected size cannot turn into a
// tiny limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

kvr_core::VoidResult extract_update_package(const fs::path& package, const fs::path& target, std::string_view name,
                                            std::uint64_t expected_size, std::string_view expected_sha256) {
  kvr_core::platform::UniqueFd package_fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
  if (!package_fd)
    return std::unexpected(kvr_core::file_operation_error(kvr_core::IoError::from_errno(errno), "打开更新包"));

  int open_error = 0;
  // On failure the descriptor still belongs to package_fd, which closes it; that is why release()
  // comes only after the check.
  std::unique_ptr<zip_t, ZipCloser> archive(zip_fdopen(package_fd.get(), ZIP_RDONLY, &open_error));
  if (!archive) {
    return std::unexpected(AppError{ErrorCode::Parse, std::string(kDamagedTitle),
                                    "无法读取压缩包：" + zip_code_text(open_error),
                                    "文件可能在下载时损坏了，重试一次通常就好", true});
  }
  (void)package_fd.release();  // the archive owns the descriptor now

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::optional<zip_uint64_t> match;
  zip_stat_t entry{};
  // Stops at the first match, so `entry` still describes the matched entry when the checks below
  // read its method and size. An entry that cannot be read before that ends the whole extraction.
  for (zip_int64_t i = 0; i < count && !match; ++i) {
    zip_stat_init(&entry);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &entry) != 0 ||
        !(entry.valid & ZIP_STAT_NAME) || !(entry.valid & ZIP_STAT_SIZE)) {
      return std::unexpected(entry_error(zip_strerror(archive.get())));
    }
    const auto last = last_component(entry.name);
    if (last && equal_ignoring_ascii_case(*last, name)) match = static_cast<zip_uint64_t>(i);
  }
  if (!match) {
    return std::unexpected(AppError{ErrorCode::Parse, "更新包里找不到启动器", "压缩包里没有「" + std::string(name) + "」",
                                    "更新包可能不完整，请重试", false});
  }

  // Only plain and Deflate entries, never encrypted ones, whatever else the reader could do.
  if ((entry.valid & ZIP_STAT_ENCRYPTION_METHOD) && entry.encryption_method != ZIP_EM_NONE)
    return std::unexpected(entry_error(zip_code_text(ZIP_ER_ENCRNOTSUPP)));
  if ((entry.valid & ZIP_STAT_COMP_METHOD) && entry.comp_method != ZIP_CM_STORE && entry.comp_method != ZIP_CM_DEFLATE)
    return std::unexpected(entry_error(zip_code_text(ZIP_ER_COMPNOTSUPP)));
  // Declared after `archive` and therefore closed before it, as the open entry reads through the
  // archive.
  std::unique_ptr<zip_file_t, ZipFileCloser> content(zip_fopen_index(archive.get(), *match, 0));
  if (!content) return std::unexpected(entry_error(zip_strerror(archive.get())));

  // A coarse early test: with an expected size of 1000, a declared size of up to 1000 +
  // kDeclaredSizeSlack passes. The exact comparison follows once the bytes are unpacked.
  if (entry.size > saturating_add(expected_size, kDeclaredSizeSlack)) {
    return std::unexpected(AppError{ErrorCode::Parse, std::string(kWrongContentTitle),
                                    "压缩包里的文件声明为 " + std::to_string(entry.size) + " 字节，清单写的是 " +
                                        std::to_string(expected_size),
                                    "这个更新包可能被人改过，已中止更新", false});
  }

  // The launcher must be runnable by the helper, whatever the umask or an older file says.
  kvr_core::platform::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755));
  if (!out || ::fchmod(out.get(), 0755) != 0)
    return std::unexpected(kvr_core::file_operation_error(kvr_core::IoError::from_errno(errno), "写入更新文件"));

  // One byte beyond the largest declared size let through above. An entry that unpacks to more
  // than it declared is cut off here and then fails the size comparison, instead of filling the
  // disk.
  const std::uint64_t limit = saturating_add(expected_size, kDeclaredSizeSlack + 1);
  std::uint64_t written = 0;
  std::array<char, 64 * 1024> buffer;
  while (written < limit) {
    const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), limit - written);
    const zip_int64_t n = zip_fread(content.get(), buffer.data(), want);
    if (n < 0) {
      auto error = kvr_core::IoError::of_kind(kvr_core::IoErrorKind::Other, zip_file_strerror(content.get()));
      return std::unexpected(kvr_core::file_operation_error(error, "解压更新文件"));
    }
    if (n == 0) break;
    for (zip_int64_t off = 0; off < n;) {
      const ssize_t w = ::write(out.get(), buffer.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(kvr_core::file_operation_error(kvr_core::IoError::from_errno(errno), "解压更新文件"));
      }
      off += w;
    }
    written += static_cast<std::uint64_t>(n);
  }
  (void)::fsync(out.get());
  // Assigning an empty descriptor closes the file before it is checked by its path.
  out = kvr_core::platform::UniqueFd();

  // Exact in both directions: the slack only bounds the work, and one byte too many or too few
  // removes the target.
  if (written != expected_size) {
    remove_quietly(target);
    return std::unexpected(AppError{ErrorCode::Parse, std::string(kWrongContentTitle),
                                    "解压出 " + std::to_string(written) + " 字节，清单写的是 " +
                                        std::to_string(expected_size),
                                    "这个更新包可能不完整，已中止更新", false});
  }
  if (auto checked = verify_update_file(target, expected_size, expected_sha256); !checked) {
    remove_quietly(target);
    return checked;
  }
  return {};
}

}  // namespace kvr_update
