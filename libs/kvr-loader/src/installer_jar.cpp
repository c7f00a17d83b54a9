/*
 * Reads an installer jar as a zip, either to return its two JSON texts or to unpack the files
 * under maven/ into a library folder. Both public functions open the archive through open_archive,
 * hold it in a unique_ptr until they return, and pull entry bytes through read_whole. Failures
 * travel as error values that carry the zip reader's or the system's own text. Unpacking stops at
 * the first failure, and files written before it stay on disk.
 */
#include "kvr/loader/installer_jar.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include <kvr/core/path_check.hpp>
#include <kvr/core/platform/atomic_file.hpp>
#include <kvr/core/text.hpp>

namespace kvr_loader {
namespace {

namespace fs = std::filesystem;
using kvr_core::AppError;

struct ZipCloser {
  // zip_discard writes nothing back and has no failure to report, unlike zip_close, so it fits a
  // noexcept deleter.
  void operator()(zip_t* z) const noexcept { zip_discard(z); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;

struct EntryCloser {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The text belongs to the error object, so it is copied before zip_error_fini releases it.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

kvr_core::Result<Archive> open_archive(const fs::path& jar) {
  // Opening the file separately from the zip layer keeps errno, so an absent file gets its own
  // error code instead of being called a bad zip.
  const int fd = ::open(jar.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(kvr_core::file_operation_error(kvr_core::IoError::from_errno(errno), "打开安装器"));
  int code = 0;
  // On success the archive takes over the descriptor and closes it later. On failure it stays with
  // this function, hence the close below in that branch alone.
  zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (!archive) {
    ::close(fd);
    return std::unexpected(kvr_core::parse_error("安装器不是有效 zip", zip_error_text(code)));
  }
  return Archive(archive);
}

// The whole entry, or the zip reader's text of why it could not be read.
std::expected<std::string, std::string> read_whole(zip_t* archive, zip_uint64_t index, zip_file_t* file) {
  zip_stat_t st;
  zip_stat_init(&st);
  std::string bytes;
  // The recorded size is just a hint that saves reallocations. The loop below reads until
  // zip_fread returns 0, so a missing size does no harm.
  if (zip_stat_index(archive, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) bytes.reserve(st.size);
  char buffer[1 << 16];
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    // The message lives inside the open entry, so it is copied into a string before the caller
    // closes that entry.
    if (n < 0) return std::unexpected(std::string(zip_file_strerror(file)));
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Has three outcomes: the text, an empty optional when no such entry exists, and an error when the
// entry exists but cannot be read or is not UTF-8. Callers decide whether absence is a failure.
kvr_core::Result<std::optional<std::string>> read_installer_entry_text(zip_t* archive, const char* name) {
  // Names are compared as raw bytes over the full path, so "/install_profile.json" or
  // "Install_Profile.json" is not found.
  const zip_int64_t index = zip_name_locate(archive, name, ZIP_FL_ENC_RAW);
  if (index < 0) return std::optional<std::string>{};
  Entry file(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!file) {
    zip_error_t* error = zip_get_error(archive);
    // An index without an entry behind it counts as absent, the same as a failed name lookup.
    if (zip_error_code_zip(error) == ZIP_ER_NOENT) return std::optional<std::string>{};
    return std::unexpected(kvr_core::parse_error("安装器条目读取失败", zip_error_strerror(error)));
  }
  auto bytes = read_whole(archive, static_cast<zip_uint64_t>(index), file.get());
  if (!bytes) return std::unexpected(kvr_core::parse_error("安装器条目不是文本", std::move(bytes.error())));
  if (auto bad = kvr_core::first_invalid_utf8(*bytes))
    return std::unexpected(kvr_core::parse_error(
        "安装器条目不是文本", std::string(name) + " 在第 " + std::to_string(*bad) + " 字节处不是有效的 UTF-8"));
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace

kvr_core::Result<InstallerTexts> read_installer_profile(const fs::path& jar) {
  auto archive = open_archive(jar);
  if (!archive) return std::unexpected(std::move(archive.error()));
  auto profile = read_installer_entry_text(archive->get(), "install_profile.json");
  if (!profile) return std::unexpected(std::move(profile.error()));
  if (!*profile) return std::unexpected(kvr_core::parse_error("安装器不完整", "缺少 install_profile.json"));
  // This entry may be absent: the empty optional is passed on to the caller. If it exists but
  // cannot be read, the whole call fails.
  auto version = read_installer_entry_text(archive->get(), "version.json");
  if (!version) return std::unexpected(std::move(version.error()));
  return InstallerTexts{std::move(**profile), std::move(*version)};
}

kvr_core::VoidResult extract_embedded_libraries(const fs::path& jar, const fs::path& folder) {
  auto archive = open_archive(jar);
  if (!archive) return std::unexpected(std::move(archive.error()));
  constexpr std::string_view kPrefix = "maven/";
  const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(archive->get(), index, ZIP_FL_ENC_RAW);
    if (!raw)
      return std::unexpected(kvr_core::parse_error("安装器条目读取失败", zip_error_strerror(zip_get_error(archive->get()))));
    const std::string_view name(raw);
    // Directory entries need no handling, because parent folders are created from the file paths.
    if (name.ends_with('/') || !name.starts_with(kPrefix)) continue;
    const std::string_view rest = name.substr(kPrefix.size());
    // The check comes before the join: for "maven//abs.jar" the rest is "/abs.jar", and joining an
    // absolute path would drop the folder altogether. Such entries are skipped without an error.
    if (!kvr_core::is_safe_relative_path(rest)) continue;
    const fs::path target = folder / fs::path(std::string(rest));
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "创建库目录"));
    Entry file(zip_fopen_index(archive->get(), index, 0));
    if (!file)
      return std::unexpected(kvr_core::parse_error("安装器条目读取失败", zip_error_strerror(zip_get_error(archive->get()))));
    auto bytes = read_whole(archive->get(), index, file.get());
    if (!bytes) return std::unexpected(kvr_core::parse_error("解包安装器失败", std::move(bytes.error())));
    if (auto written = kvr_core::platform::write_file_durably(target, *bytes); !written)
      return std::unexpected(kvr_core::file_operation_error(written.error(), "写入内嵌库"));
  }
  return {};
}

}  // namespace kvr_loader
