#pragma once
// The user's base folders (XDG base directories) and a private temporary folder.

#include <filesystem>
#include <optional>
#include <string>

#include "kvr/core/app_error.hpp"

namespace kvr_core::platform {

// What the folder choice reads from the process, gathered once so tests can pass their own.
struct UserEnvironment {
  std::optional<std::string> home;  // absolute; $HOME, else the password database
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> xdg_cache_home;
  std::optional<std::string> xdg_runtime_dir;
  unsigned uid = 0;
  std::filesystem::path temp_base = "/tmp";

  [[nodiscard]] static UserEnvironment from_process();
};

// XDG_DATA_HOME, else ~/.local/share. Relative XDG values are ignored, as the XDG rules say.
[[nodiscard]] std::optional<std::filesystem::path> data_home(const UserEnvironment& env);
// XDG_CONFIG_HOME, else ~/.config.
[[nodiscard]] std::optional<std::filesystem::path> config_home(const UserEnvironment& env);
// XDG_CACHE_HOME, else ~/.cache. None without either: see private_temp_dir.
[[nodiscard]] std::optional<std::filesystem::path> cache_home(const UserEnvironment& env);
// XDG_RUNTIME_DIR when set and absolute.
[[nodiscard]] std::optional<std::filesystem::path> runtime_dir(const UserEnvironment& env);

// <temp_base>/kavrel-<uid>, created 0700 when missing. An existing entry is used only when it is
// a real folder (not a link), owned by the user and closed to group and others; anything else
// fails with a permission error, since another user could read or plant files there.
[[nodiscard]] IoResult<std::filesystem::path> private_temp_dir(const UserEnvironment& env);

}  // namespace kvr_core::platform
