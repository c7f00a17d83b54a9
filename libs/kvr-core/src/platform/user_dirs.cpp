/*
 * Works out the user's base folders and a private temporary folder. The environment is read once
 * into a UserEnvironment, and the folder functions take their values from that record alone. For
 * data, config and cache, an absolute XDG value wins, then a fixed folder below home, and with
 * neither there is no result.
 */
#include "kvr/core/platform/user_dirs.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "kvr/core/platform/environment.hpp"
#include "kvr/core/text.hpp"

namespace kvr_core::platform {
namespace {

std::optional<std::string> absolute(std::optional<std::string> value) {
  // A relative value is treated as unset, since its meaning would depend on the working directory.
  if (value && !value->starts_with('/')) return std::nullopt;
  return value;
}

std::optional<std::filesystem::path> xdg_or_home(const std::optional<std::string>& xdg, const UserEnvironment& env,
                                                 const char* below_home) {
  if (auto v = absolute(xdg)) return std::filesystem::path(*v);
  if (env.home) return std::filesystem::path(*env.home) / below_home;
  return std::nullopt;
}

std::optional<std::string> home_from_passwd(uid_t uid) {
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system names no limit, hence the fallback size.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr || pw.pw_dir == nullptr)
    return std::nullopt;
  // pw_dir points into buf, so the text is copied before the buffer goes away.
  return absolute(std::string(pw.pw_dir));
}

}  // namespace

std::optional<std::string> env_value(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  std::string value(raw);
  // A variable that is set but blank counts as unset, which lets the caller's fallback apply.
  if (!is_valid_utf8(value) || is_blank(value)) return std::nullopt;
  return value;
}

UserEnvironment UserEnvironment::from_process() {
  UserEnvironment env;
  env.uid = getuid();
  env.home = absolute(env_value("HOME"));
  if (!env.home) env.home = home_from_passwd(env.uid);
  env.xdg_data_home = env_value("XDG_DATA_HOME");
  env.xdg_config_home = env_value("XDG_CONFIG_HOME");
  env.xdg_cache_home = env_value("XDG_CACHE_HOME");
  env.xdg_runtime_dir = env_value("XDG_RUNTIME_DIR");
  return env;
}

std::optional<std::filesystem::path> data_home(const UserEnvironment& env) {
  return xdg_or_home(env.xdg_data_home, env, ".local/share");
}
std::optional<std::filesystem::path> config_home(const UserEnvironment& env) {
  return xdg_or_home(env.xdg_config_home, env, ".config");
}
std::optional<std::filesystem::path> cache_home(const UserEnvironment& env) {
  return xdg_or_home(env.xdg_cache_home, env, ".cache");
}
std::optional<std::filesystem::path> runtime_dir(const UserEnvironment& env) {
  // Unlike the other base folders, this one has no place below home to fall back to.
  if (auto v = absolute(env.xdg_runtime_dir)) return std::filesystem::path(*v);
  return std::nullopt;
}

IoResult<std::filesystem::path> private_temp_dir(const UserEnvironment& env) {
  const std::filesystem::path dir = env.temp_base / ("kavrel-" + std::to_string(env.uid));
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(IoError::from_errno(errno));
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  // An entry that already existed got past mkdir and is judged here. lstat does not follow links,
  // so a link fails the folder test. A permission bit for group or others also refuses it: mode
  // 0750 & 077 leaves 050.
  if (!S_ISDIR(st.st_mode) || st.st_uid != env.uid || (st.st_mode & 077) != 0)
    return std::unexpected(IoError::of_kind(IoErrorKind::PermissionDenied,
                                            "临时目录 " + dir.string() + " 不是当前用户独占的文件夹"));
  return dir;
}

}  // namespace kvr_core::platform
