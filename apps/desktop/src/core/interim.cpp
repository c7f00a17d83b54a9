#include "interim.hpp"

#include <cstdlib>
#include <string>

namespace kvr_desktop {

namespace {
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

std::filesystem::path home_dir() {
  if (auto h = env_value("HOME")) return *h;
  return ".";
}
}  // namespace

std::filesystem::path choose_data_root() {
  if (auto v = env_value("KVR_HOME")) return *v;
  if (auto x = env_value("XDG_DATA_HOME")) return std::filesystem::path(*x) / "KVR";
  return home_dir() / ".local" / "share" / "KVR";
}

std::filesystem::path cache_root_dir() {
  if (auto x = env_value("XDG_CACHE_HOME")) return std::filesystem::path(*x) / "KVR" / "cache";
  return home_dir() / ".cache" / "KVR" / "cache";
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
