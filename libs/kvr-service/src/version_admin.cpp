/*
 * Changes installed versions on disk: deletes and renames them, and edits their icon, favourite
 * mark and description. Deleting and renaming run inside an optional hook that holds back new
 * installs, and ask about running downloads and games only once inside it. Renaming is the long
 * path: it rewrites the version JSON, moves the folder, then updates the versions that inherit
 * from the old name. A failure up to the move makes the rename fail and the old JSON is kept or
 * put back; after the move, problems are logged and the rename still counts.
 */
#include "kvr/service/version_admin.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kvr/core/base64.hpp"
#include "kvr/core/json.hpp"
#include "kvr/core/logging.hpp"
#include "kvr/core/platform/atomic_file.hpp"
#include "kvr/core/platform/file_read.hpp"
#include "kvr/core/text.hpp"
#include "kvr/service/version_settings.hpp"
#include "kvr/service/versions.hpp"
#include "version_files.hpp"

namespace kvr_service::version_admin {
namespace fs = std::filesystem;
using kvr_core::AppError;
using kvr_core::Result;
using kvr_core::VoidResult;

namespace {

constexpr std::string_view kTarget = "kvr_service::version_admin";
constexpr std::string_view kIconTitle = "图标数据不合法";

AppError version_missing(const fs::path& dir) {
  return kvr_core::not_found_error("版本不存在", fmt::format("找不到 {}", detail::display_path(dir)));
}

// Must be called straight after the failing system call, because other calls in between can
// overwrite errno.
AppError io_error_now(std::string_view context) {
  return kvr_core::file_operation_error(kvr_core::IoError::from_errno(errno), context);
}

VoidResult write_durably(const fs::path& path, std::string_view bytes, std::string_view context) {
  auto file = kvr_core::platform::AtomicFile::create(path);
  if (!file) return std::unexpected(kvr_core::file_operation_error(file.error(), context));
  if (auto w = file->write(bytes); !w) return std::unexpected(kvr_core::file_operation_error(w.error(), context));
  if (auto c = file->commit(); !c) return std::unexpected(kvr_core::file_operation_error(c.error(), context));
  return {};
}

// A folder rename that never replaces what appeared at the new name meanwhile.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Some file systems reject the no-replace flag with EINVAL. Then the check is done by hand,
  // because a plain rename would replace an existing empty folder.
  if (errno != EINVAL) return -1;
  if (detail::entry_exists(to)) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

// The old JSON for a rename: `<id>.json`, else the first `.json` file as the folder lists it.
std::optional<fs::path> rename_source_json(const fs::path& dir, std::string_view id) {
  fs::path own = dir / fmt::format("{}.json", id);
  if (detail::is_regular_file(own)) return own;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".json" && detail::is_regular_file(it->path())) return it->path();
  }
  return std::nullopt;
}

kvr_core::json::JsonResult<nlohmann::json> parse_document(std::string_view text) {
  kvr_core::json::TextSource source(text);
  auto doc = source.capture_value();
  if (!doc) return doc;
  // One value must fill the whole text, so {} followed by a stray x is an error and not a silently
  // shortened document.
  if (auto end = source.finish(); !end) return std::unexpected(std::move(end.error()));
  return doc;
}

// Pretty-printed with two-space indentation; object members in ascending byte order.
Result<std::string> render_document(const nlohmann::json& doc) {
  try {
    // dump throws when a string is not valid UTF-8. Callers here work with results, so the
    // exception is turned into one.
    return doc.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(kvr_core::parse_error("版本 JSON 序列化失败", e.what()));
  }
}

void retarget_children(const kvr_core::DataDirs& dirs, std::string_view old_id, std::string_view new_id) {
  std::error_code ec;
  fs::directory_iterator it(kvr_core::versions_dir(dirs), ec);
  // This is best effort: the rename has already happened, so unreadable children are skipped and
  // failed writes are only logged.
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (!kvr_core::is_valid_utf8(name) || !detail::is_directory(it->path())) continue;
    // Only the JSON named after its own folder is changed: in the folder pack that is pack.json.
    const fs::path json = it->path() / (name + ".json");
    if (!detail::is_regular_file(json)) continue;
    auto text = kvr_core::platform::read_file(json);
    if (!text) continue;
    auto doc = parse_document(*text);
    if (!doc || !doc->is_object()) continue;
    const auto parent = doc->find("inheritsFrom");
    // The match is exact: renaming 1.20 to base rewrites a child that inherits from 1.20, but not
    // one that inherits from 1.20.1.
    if (parent == doc->end() || !parent->is_string() || parent->get_ref<const std::string&>() != old_id) continue;
    *parent = std::string(new_id);
    auto rendered = render_document(*doc);
    VoidResult written = rendered ? write_durably(json, *rendered, "写入版本 JSON") : std::unexpected(rendered.error());
    if (!written) KVR_WARN(kTarget, "改子版本 inheritsFrom 失败").with("path", json).with("error", written.error());
  }
}

}  // namespace

VoidResult ensure_version_exists(const kvr_core::DataDirs& dirs, std::string_view id) {
  if (auto ok = validate_version_id(id); !ok) return ok;
  auto dir = kvr_core::version_dir(dirs, id);
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (!detail::is_directory(*dir)) return std::unexpected(version_missing(*dir));
  return {};
}

VoidResult without_new_install(const VersionActivity& activity, std::string_view id, const std::function<VoidResult()>& change) {
  // With a hook, it is the hook that runs the change; without one, the change runs directly.
  return activity.without_new_install ? activity.without_new_install(id, change) : change();
}

VoidResult ensure_version_not_busy(const VersionActivity& activity, std::string_view id, std::string_view reason) {
  // Each hook is optional, and a missing one counts as not busy. Downloads are asked about first,
  // so a version that is both downloading and running gives the download message.
  if (activity.download_running && activity.download_running(id)) {
    return std::unexpected(kvr_core::app_error_with_hint(
        kvr_core::validation_error("这个版本正在下载", fmt::format("下载任务还没结束，{}", reason)),
        "先在右下角的下载抽屉里取消任务"));
  }
  if (activity.game_running && activity.game_running(id)) {
    return std::unexpected(kvr_core::app_error_with_hint(
        kvr_core::validation_error("这个版本正在运行", fmt::format("游戏还开着，{}", reason)), "先把游戏关掉"));
  }
  return {};
}

VoidResult delete_installed_version(const VersionContext& ctx, std::string_view id) {
  if (auto ok = validate_version_id(id); !ok) return ok;
  auto dir = kvr_core::version_dir(ctx.dirs, id);
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (!detail::is_directory(*dir)) return std::unexpected(kvr_core::app_error_with_hint(version_missing(*dir), "刷新一下版本列表再看"));
  return without_new_install(ctx.activity, id, [&]() -> VoidResult {
    // Asked inside the hook and not before it: a download that began between the check and the
    // removal would write files back into the folder.
    if (auto ok = ensure_version_not_busy(ctx.activity, id, "删掉的文件会被它重新写回来"); !ok) return ok;
    std::error_code ec;
    fs::remove_all(*dir, ec);
    if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "删除版本目录"));
    return {};
  });
}

Result<std::string> rename_installed_version(const VersionContext& ctx, std::string_view id, std::string_view new_id) {
  if (auto ok = validate_version_id(id); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = validate_version_id(new_id); !ok) return std::unexpected(std::move(ok.error()));
  const std::string_view trimmed = kvr_core::trim_white_space(new_id);
  // The trimmed name is what becomes a folder, so it passes the same check (" .. " must not name the root).
  if (auto ok = validate_version_id(trimmed); !ok) return std::unexpected(std::move(ok.error()));
  if (trimmed == id) return std::string(id);
  // Neither name may get an install while the files move.
  auto renamed = without_new_install(ctx.activity, id, [&] {
    return without_new_install(ctx.activity, trimmed, [&]() -> VoidResult {
      if (auto ok = ensure_version_not_busy(ctx.activity, id, "改名时它正被占用"); !ok) return ok;
      if (auto ok = ensure_version_not_busy(ctx.activity, trimmed, "改名时它正被占用"); !ok) return ok;
      return rename_version_files(ctx.dirs, id, trimmed);
    });
  });
  if (!renamed) return std::unexpected(std::move(renamed.error()));
  return std::string(trimmed);
}

// Does the file work without asking about downloads or games; rename_installed_version does that
// first. Callers that come here directly must keep both names quiet themselves.
VoidResult rename_version_files(const kvr_core::DataDirs& dirs, std::string_view old_id, std::string_view new_id) {
  auto old_dir = kvr_core::version_dir(dirs, old_id);
  if (!old_dir) return std::unexpected(std::move(old_dir.error()));
  auto new_dir = kvr_core::version_dir(dirs, new_id);
  if (!new_dir) return std::unexpected(std::move(new_dir.error()));
  if (!detail::is_directory(*old_dir)) return std::unexpected(version_missing(*old_dir));
  // Gives a clear answer for the usual case. The move itself checks again, because the name can be
  // taken after this line.
  if (detail::entry_exists(*new_dir)) {
    return std::unexpected(kvr_core::app_error_with_hint(
        kvr_core::validation_error("这个名字已经有人用了", fmt::format("versions/{} 已经存在", new_id)), "换一个名字"));
  }

  // Looked up before the new JSON is written, which could otherwise be picked as the first .json
  // file.
  const std::optional<fs::path> old_json = rename_source_json(*old_dir, old_id);

  const auto old_settings = version_settings::read_instance_settings_file(*old_dir / "KVR" / "instance.toml");
  // The game version must be settled while the old name and folder still exist: 1.20.1-extra
  // renamed to My pack no longer tells it. The recorded setting wins; otherwise the version is
  // derived from the old id, with inheritsFrom as a hint.
  std::optional<std::string> game_version = old_settings.game_version;
  if (!game_version) {
    std::optional<std::string> hint;
    if (old_json)
      if (auto detail = versions::read_version_json_file(*old_json)) hint = detail->inherits_from;
    game_version = versions::derive_game_version(old_id, hint ? std::optional<std::string_view>(*hint) : std::nullopt);
  }

  // The JSON is rewritten before the folder moves, and every failure puts the original bytes
  // back, so no JSON is ever left naming an id its folder does not have.
  const fs::path new_json = *old_dir / fmt::format("{}.json", new_id);
  std::optional<std::string> original;
  if (old_json) {
    auto text = kvr_core::platform::read_file(*old_json);
    if (!text) return std::unexpected(kvr_core::file_operation_error(text.error(), "读取版本 JSON"));
    // Parsing and rendering both finish before the first write, so a failure in either leaves the
    // disk as it was.
    auto doc = parse_document(*text);
    if (!doc) return std::unexpected(kvr_core::parse_error("版本 JSON 解析失败", doc.error().to_string()));
    if (!doc->is_object()) {
      return std::unexpected(kvr_core::validation_error(
          "版本 JSON 不是对象", fmt::format("{} 的顶层不是 JSON 对象，写不进新的 id", detail::display_path(*old_json))));
    }
    (*doc)["id"] = std::string(new_id);
    auto rendered = render_document(*doc);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    // Kept as raw bytes, since the re-rendered form can differ in spacing and key order and could
    // not restore the file exactly.
    original = std::move(*text);
    if (auto w = write_durably(new_json, *rendered, "写入版本 JSON"); !w) return w;
    // The two paths are equal when the fallback found a file already named after the new id;
    // unlinking then would delete what was just written.
    if (*old_json != new_json && ::unlink(old_json->c_str()) != 0) {
      // Captured before the clean-up unlink, which can change errno.
      const AppError error = io_error_now("删除旧版本 JSON");
      ::unlink(new_json.c_str());
      return std::unexpected(error);
    }
  }

  if (rename_no_replace(*old_dir, *new_dir) != 0) {
    const AppError error = io_error_now("改名版本目录");
    if (old_json) {
      // The old JSON is put back before the new one is removed, so the folder is not left without
      // one. If the restore fails, the new file stays. With equal paths the restore has already
      // overwritten it, and there is nothing to remove.
      if (auto restored = write_durably(*old_json, *original, "写入版本 JSON"); !restored)
        KVR_WARN(kTarget, "改名失败后恢复版本 JSON 失败").with("path", *old_json).with("error", restored.error());
      else if (*old_json != new_json)
        ::unlink(new_json.c_str());
    }
    return std::unexpected(error);
  }

  // Children are touched only after the move succeeded, so a failed rename leaves them pointing at
  // the name that still exists.
  retarget_children(dirs, old_id, new_id);

  if (game_version) {
    // Stored under the new id, so it has to follow the move. A failure is only logged, as the
    // rename itself is complete.
    if (auto r = version_settings::record_instance_game_version(dirs, new_id, *game_version); !r)
      KVR_WARN(kTarget, "改名后记录原版版本号失败").with("error", r.error());
  }
  return {};
}

VoidResult set_version_icon(const kvr_core::DataDirs& dirs, std::string_view id, std::string_view data_url) {
  if (auto ok = ensure_version_exists(dirs, id); !ok) return ok;
  // The text before the comma is dropped unread; the image type is judged from the decoded bytes
  // below.
  const auto comma = data_url.find(',');
  if (comma == std::string_view::npos) return std::unexpected(kvr_core::validation_error(kIconTitle, "缺少 data URL 前缀"));
  const auto bytes = kvr_core::decode_base64(data_url.substr(comma + 1), kvr_core::Base64Variant::Standard);
  if (!bytes) {
    return std::unexpected(kvr_core::validation_error(
        kIconTitle, "不是规范的 Base64：只能用标准字母表，填充必须完整，不能有空白"));
  }
  if (bytes->size() > versions::kIconSizeLimit) {
    return std::unexpected(kvr_core::validation_error("图标太大了", fmt::format("上限 {} KB", versions::kIconSizeLimit / 1024)));
  }
  static constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47};
  // The length test comes first, because std::equal reads four bytes and shorter data would be
  // read past its end.
  if (bytes->size() < 4 || !std::equal(std::begin(kPng), std::end(kPng), bytes->begin()))
    return std::unexpected(kvr_core::validation_error("图标格式不支持", "只收 PNG"));

  auto meta = kvr_core::version_meta_dir(dirs, id);
  if (!meta) return std::unexpected(std::move(meta.error()));
  std::error_code ec;
  fs::create_directories(*meta, ec);
  if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "创建版本设置目录"));
  const std::string_view content(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return write_durably(*meta / "icon.png", content, "写入版本图标");
}

VoidResult clear_version_icon(const kvr_core::DataDirs& dirs, std::string_view id) {
  if (auto ok = ensure_version_exists(dirs, id); !ok) return ok;
  auto meta = kvr_core::version_meta_dir(dirs, id);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (::unlink((*meta / "icon.png").c_str()) == 0) return {};
  const auto err = kvr_core::IoError::from_errno(errno);
  // A missing icon is already the wanted result, so clearing twice succeeds both times.
  if (err.effective_kind() == kvr_core::IoErrorKind::NotFound) return {};
  return std::unexpected(kvr_core::file_operation_error(err, "删除版本图标"));
}

VoidResult set_version_favorite(const kvr_core::DataDirs& dirs, std::string_view id, bool favorite) {
  if (auto ok = ensure_version_exists(dirs, id); !ok) return ok;
  auto r = version_settings::update_instance_settings(dirs, id, [favorite](kvr_core::InstanceSettings& s) -> VoidResult {
    // Not being a favourite is stored as an absent value, not as false.
    if (favorite) s.favorite = true;
    else s.favorite.reset();
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

VoidResult set_version_description(const kvr_core::DataDirs& dirs, std::string_view id, std::string_view description) {
  if (auto ok = ensure_version_exists(dirs, id); !ok) return ok;
  const std::string_view trimmed = kvr_core::trim_white_space(description);
  auto r = version_settings::update_instance_settings(dirs, id, [trimmed](kvr_core::InstanceSettings& s) -> VoidResult {
    // A description of only white space trims to empty and removes the setting. Other text is
    // copied, because the view belongs to the caller.
    if (trimmed.empty()) s.description.reset();
    else s.description = std::string(trimmed);
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace kvr_service::version_admin
