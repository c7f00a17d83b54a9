// Application information, folders, memory, and the path texts that cross to the page.

#include <gio/gio.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "app_state.hpp"
#include "commands.hpp"
#include "kvr/core/config.hpp"
#include "kvr/core/platform/memory.hpp"
#include "kvr/core/text.hpp"

namespace kvr_desktop {

std::string ping_reply(std::string_view message) { return "pong: " + std::string(message); }

nlohmann::ordered_json app_info() {
  nlohmann::ordered_json info;
  info["name"] = kAppName;
  info["version"] = kAppVersion;
  info["targetOs"] = "linux";
  info["targetArch"] = "x86_64";
  info["debug"] = false;
  return info;
}

std::string display_path(const std::filesystem::path& path) { return kvr_core::replace_invalid_utf8_bytes(path.native()); }

nlohmann::ordered_json app_paths(const DataDirs& dirs) {
  nlohmann::ordered_json p;
  p["root"] = display_path(dirs.root);
  p["versions"] = display_path(kvr_core::versions_dir(dirs));
  p["libraries"] = display_path(kvr_core::libraries_dir(dirs));
  p["assets"] = display_path(kvr_core::assets_dir(dirs));
  p["config"] = display_path(kvr_core::config_file_path(dirs));
  p["cache"] = display_path(dirs.cache);
  return p;
}

kvr_core::VoidResult open_uri_in_file_manager(const std::string& uri) {
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (launched) return {};
  std::string text = error ? error->message : "no handler";
  if (error) g_error_free(error);
  return std::unexpected(kvr_core::file_operation_error(kvr_core::IoError::of_kind(kvr_core::IoErrorKind::Other, text), "打开文件夹"));
}

kvr_core::VoidResult open_in_file_manager(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(folder, ec);
  GFile* file = g_file_new_for_path((ec ? folder : absolute).c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  const std::string text = uri;
  g_free(uri);
  return open_uri_in_file_manager(text);
}

kvr_core::VoidResult app_open_dir(const DataDirs& dirs, AppDir dir) {
  const auto& folder = dir == AppDir::Data ? dirs.root : dirs.cache;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "创建目录"));
  return open_in_file_manager(folder);
}

kvr_core::Result<std::optional<std::string>> pick_folder(AppHandle& app) {
  auto outcome = app.run_dialog(DialogRequest{DialogKind::PickFolder, std::nullopt, {}});
  if (!outcome) return std::unexpected(kvr_core::app_error_from_texts(kvr_core::ErrorCode::Unknown, "打开文件夹选择器失败", outcome.error()));
  if (!*outcome) return std::optional<std::string>{};
  const std::string& raw = (*outcome)->native();
  // The page hands this path back later (as a download target), so it must survive the trip.
  if (!kvr_core::is_valid_utf8(raw))
    return std::unexpected(kvr_core::validation_error("文件夹路径无法使用", "路径里有无法识别的字符：" + display_path(**outcome)));
  return std::optional<std::string>{raw};
}

std::uint32_t compute_auto_memory_mb(std::uint64_t total_mb) {
  return static_cast<std::uint32_t>(kvr_core::compute_auto_memory_mb(total_mb));
}

std::optional<std::uint64_t> system_total_memory_mb() { return kvr_core::platform::system_total_memory_mb(); }

nlohmann::ordered_json memory_info(std::optional<std::uint64_t> total_mb) {
  nlohmann::ordered_json m;
  m["totalMb"] = total_mb.value_or(0);
  m["autoMb"] = compute_auto_memory_mb(total_mb.value_or(16384));
  return m;
}

}  // namespace kvr_desktop
