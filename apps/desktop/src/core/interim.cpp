#include "interim.hpp"

#include <string>

#include "kvr/core/platform/environment.hpp"
#include "kvr/core/platform/user_dirs.hpp"
#include "kvr/core/text.hpp"

namespace kvr_desktop {

std::filesystem::path choose_data_root() {
  if (auto v = kvr_core::platform::env_value("KVR_HOME")) return std::string(kvr_core::trim_white_space(*v));
  const auto env = kvr_core::platform::UserEnvironment::from_process();
  if (auto d = kvr_core::platform::data_home(env)) return *d / "KVR";
  return "KVR";
}

std::filesystem::path cache_root_dir() {
  const auto env = kvr_core::platform::UserEnvironment::from_process();
  if (auto c = kvr_core::platform::cache_home(env)) return *c / "KVR" / "cache";
  if (auto t = kvr_core::platform::private_temp_dir(env)) return *t / "KVR" / "cache";
  return std::filesystem::path("KVR") / "cache";
}

kvr_core::AppError not_built_error(std::string_view area, std::string_view command) {
  return kvr_core::unsupported_error("功能尚未完成", std::string(area) + "还没有做好，命令 " + std::string(command) + " 暂时不能用");
}

namespace {
constexpr std::string_view kSettings = "设置";
}

ShellSettings settings_shell(const AppState&) { return {}; }
kvr_core::Result<nlohmann::json> settings_json(AppState&) { return std::unexpected(not_built_error(kSettings, "config_get")); }
kvr_core::Result<nlohmann::json> settings_patch(AppState&, nlohmann::json) {
  return std::unexpected(not_built_error(kSettings, "config_patch"));
}
kvr_core::Result<nlohmann::json> settings_reset(AppState&) { return std::unexpected(not_built_error(kSettings, "config_reset")); }
kvr_core::Result<std::optional<std::string>> settings_background_name(AppState&) {
  return std::unexpected(not_built_error(kSettings, "background_image"));
}
kvr_core::Result<std::string> settings_export_text(AppState&) {
  return std::unexpected(not_built_error(kSettings, "config_export"));
}
kvr_core::Result<nlohmann::json> settings_import_text(AppState&, std::string_view) {
  return std::unexpected(not_built_error(kSettings, "config_import"));
}

}  // namespace kvr_desktop
