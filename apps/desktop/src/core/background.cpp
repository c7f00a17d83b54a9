// The user's background picture: picked, checked, copied into the data root and recorded in the
// settings; handed to the page only as a data URL.
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <random>
#include <system_error>

#include "app_state.hpp"
#include "commands.hpp"
#include "kvr/core/base64.hpp"
#include "kvr/core/text.hpp"

namespace kvr_desktop {

namespace {
// Keys are lower case because the lookup lowers the extension first. The dialog filter in
// background_pick and the hint in stage_background_file repeat this list, so a new format has to
// be added in all three places.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kMimeTypes{{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"bmp", "image/bmp"},
    {"gif", "image/gif"},
}};

// Changes only A to Z and leaves other bytes as they are, so the result does not depend on the
// locale and multi-byte UTF-8 stays intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::filesystem::path image_folder(const DataDirs& dirs) { return dirs.root / "background"; }

// The name comes from the settings and is joined to the image folder, so it must be a bare file
// name with a known extension: `background.png` passes, `../a.png` fails on its slash.
bool valid_stored_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name != ".." && image_mime_type(name).has_value();
}

kvr_core::AppError io_error(int err, std::string_view context) {
  return kvr_core::file_operation_error(kvr_core::IoError::from_errno(err), context);
}

// Reads at most `limit` + 1 bytes, so that a file which grows past the limit is caught.
kvr_core::Result<std::string> read_capped(const std::filesystem::path& path, std::uint64_t limit, std::string_view context) {
  std::ifstream in(path, std::ios::binary);
  // A failed open need not leave an errno behind, so zero falls back to EIO.
  if (!in) return std::unexpected(io_error(errno ? errno : EIO, context));
  std::string data;
  std::array<char, 65536> buf{};
  // The last read usually comes up short and sets the fail state, but gcount still gives its
  // bytes. A file of 70000 bytes arrives as 65536 and then 4464, after which the loop ends.
  while (in) {
    in.read(buf.data(), buf.size());
    data.append(buf.data(), static_cast<std::size_t>(in.gcount()));
    // Going over the limit is no error here: the data read so far is returned, and the caller has
    // to compare its size with the limit.
    if (data.size() > limit) break;
  }
  // The eof and fail bits are the normal end of the loop; only the bad bit means that reading
  // itself broke.
  if (in.bad()) return std::unexpected(io_error(EIO, context));
  return data;
}

kvr_core::AppError too_large() {
  return kvr_core::validation_error("图片太大了", "上限 " + std::to_string(kBackgroundSizeLimit / (1024 * 1024)) + " MB");
}

// Removes every regular file directly inside the folder except `keep`.
kvr_core::VoidResult clean_background_dir(const std::filesystem::path& folder, const std::filesystem::path& keep) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "读取背景图目录"));
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "读取背景图目录"));
    const auto path = it->path();
    // Entries are spelled as `folder` plus file name, so `keep` must be built from the same folder
    // path to match. An empty `keep` matches no entry, which is how background_clear removes them
    // all.
    if (path == keep) continue;
    std::error_code sec;
    // symlink_status does not follow links, so symbolic links stay in place, as subfolders do.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, sec))) continue;
    // remove also returns false when the file has already gone; without an error code that counts
    // as done.
    if (!std::filesystem::remove(path, sec) && sec)
      return std::unexpected(kvr_core::file_operation_error(sec, "清理旧背景图"));
  }
  return {};
}
}  // namespace

std::optional<std::string_view> image_mime_type(std::string_view name) {
  // The last dot decides: `a.b.PNG` gives image/png, while `png` and `a.` give none. The returned
  // view points into the constant table, not into `name`.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  const auto ext = ascii_lower(name.substr(dot + 1));
  for (const auto& [e, mime] : kMimeTypes)
    if (e == ext) return mime;
  return std::nullopt;
}

kvr_core::Result<StagedBackground> stage_background_file(const DataDirs& dirs, const std::filesystem::path& source) {
  const std::string file_name = source.filename().native();
  const auto dot = file_name.rfind('.');
  // A leading dot alone marks a hidden file, so `.png` has no extension here. Only the extension
  // must be valid UTF-8, since it alone is carried into the stored name.
  if (dot == std::string::npos || dot == 0 || dot + 1 == file_name.size() ||
      !kvr_core::is_valid_utf8(std::string_view(file_name).substr(dot + 1)))
    return std::unexpected(kvr_core::validation_error("这个文件没有扩展名", display_path(source)));
  // The user's own file name is dropped: `Photo.JPG` is stored as `background.jpg`.
  const std::string name = "background." + ascii_lower(std::string_view(file_name).substr(dot + 1));
  if (!image_mime_type(name))
    return std::unexpected(kvr_core::app_error_with_hint(
        kvr_core::validation_error("不支持的图片格式", "支持 png / jpg / webp / bmp / gif"), "换一张图片试试"));

  struct stat st {};
  // stat follows links, so a link to a regular image is accepted.
  if (::stat(source.c_str(), &st) != 0) return std::unexpected(io_error(errno, "读取图片"));
  // Only a regular file: a device or a pipe could block or never end.
  if (!S_ISREG(st.st_mode))
    return std::unexpected(kvr_core::validation_error("不支持的图片格式", "只能选普通的图片文件"));
  // Refuses a large file before any of it is read; the check after read_capped covers one that
  // grew in between.
  if (static_cast<std::uint64_t>(st.st_size) > kBackgroundSizeLimit) return std::unexpected(too_large());

  const auto folder = image_folder(dirs);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "创建背景图目录"));

  auto data = read_capped(source, kBackgroundSizeLimit, "读取图片");
  if (!data) return std::unexpected(std::move(data.error()));
  if (data->size() > kBackgroundSizeLimit) return std::unexpected(too_large());

  std::random_device rd;
  // The copy sits in the image folder itself, so the later rename stays on one file system, and
  // its hidden temporary name leaves the current picture untouched until commit.
  const auto staged = folder / ("." + name + ".tmp-" + std::to_string(rd()));
  std::ofstream out(staged, std::ios::binary | std::ios::trunc);
  out.write(data->data(), static_cast<std::streamsize>(data->size()));
  out.close();
  // Tested after close, so a failure while flushing the last bytes counts too. The errno is saved
  // before remove can change it, and the partial copy is deleted.
  if (!out) {
    const int err = errno ? errno : EIO;
    std::filesystem::remove(staged, ec);
    return std::unexpected(io_error(err, "复制背景图"));
  }
  return StagedBackground{name, staged};
}

kvr_core::VoidResult commit_background_file(const DataDirs& dirs, const StagedBackground& staged) {
  const auto target = image_folder(dirs) / staged.name;
  std::error_code ec;
  // The rename replaces a picture of the same name. One with another extension, say background.png
  // after a new background.jpg, goes in the clean-up below, together with stray temporary copies.
  std::filesystem::rename(staged.staged, target, ec);
  if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "复制背景图"));
  return clean_background_dir(image_folder(dirs), target);
}

kvr_core::Result<std::optional<std::string>> background_data_url(const DataDirs& dirs, std::string_view name) {
  // A name that does not qualify and a file that is not there both mean no picture; errors are
  // kept for a file that exists but cannot be read or is too large.
  if (!valid_stored_name(name)) return std::optional<std::string>{};
  const auto path = image_folder(dirs) / std::string(name);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::optional<std::string>{};
  auto data = read_capped(path, kBackgroundSizeLimit, "读取背景图");
  if (!data) return std::unexpected(std::move(data.error()));
  if (data->size() > kBackgroundSizeLimit) return std::unexpected(too_large());
  const std::string b64 = kvr_core::encode_base64(
      std::span(reinterpret_cast<const std::uint8_t*>(data->data()), data->size()));
  // The dereference relies on valid_stored_name above, which has already required a known type.
  return std::optional<std::string>{"data:" + std::string(*image_mime_type(name)) + ";base64," + b64};
}

kvr_core::Result<std::optional<std::string>> background_pick(AppHandle& app, AppState& state) {
  auto outcome = app.run_dialog(DialogRequest{
      DialogKind::OpenFile, FileFilter{"图片", {"png", "jpg", "jpeg", "webp", "bmp", "gif"}}, {}});
  if (!outcome) return std::unexpected(kvr_core::app_error_from_texts(kvr_core::ErrorCode::Unknown, "打开图片选择器失败", outcome.error()));
  if (!*outcome) return std::optional<std::string>{};

  // Taken only once the dialog has closed, so an open picker does not hold up background_clear. It
  // then covers staging, saving and committing as one unit.
  std::lock_guard lock(state.background_lock);
  auto staged = stage_background_file(state.dirs, **outcome);
  if (!staged) return std::unexpected(std::move(staged.error()));
  // The setting is saved before the old picture goes, so a failed save leaves the old one in use.
  if (auto saved = kvr_service::settings::patch_config(state.settings, {{"ui", {{"backgroundImage", staged->name}}}}); !saved) {
    std::error_code ec;
    std::filesystem::remove(staged->staged, ec);
    return std::unexpected(std::move(saved.error()));
  }
  if (auto done = commit_background_file(state.dirs, *staged); !done) return std::unexpected(std::move(done.error()));
  auto url = background_data_url(state.dirs, staged->name);
  if (!url) return std::unexpected(std::move(url.error()));
  return std::optional<std::string>{url->value_or("")};
}

kvr_core::Result<std::optional<std::string>> background_image(AppState& state) {
  const auto name = kvr_service::settings::read_config_snapshot(state.settings).ui.background_image;
  if (!name) return std::optional<std::string>{};
  return background_data_url(state.dirs, *name);
}

kvr_core::VoidResult background_clear(AppState& state) {
  std::lock_guard lock(state.background_lock);
  const auto folder = image_folder(state.dirs);
  std::error_code ec;
  // Without a folder there is nothing to delete, and opening it would be an error; the setting is
  // cleared all the same.
  if (std::filesystem::is_directory(folder, ec))
    if (auto cleaned = clean_background_dir(folder, {}); !cleaned) return cleaned;
  if (auto saved = kvr_service::settings::patch_config(state.settings, {{"ui", {{"backgroundImage", nullptr}}}}); !saved)
    return std::unexpected(std::move(saved.error()));
  return {};
}

}  // namespace kvr_desktop
