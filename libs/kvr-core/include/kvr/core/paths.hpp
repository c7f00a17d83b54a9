#pragma once
// The data and cache roots and where every kind of file lives below them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kvr/core/app_error.hpp"
#include "kvr/core/platform/user_dirs.hpp"

namespace kvr_core {

// Chosen once at start; neither path is made absolute.
struct DataDirs {
  std::filesystem::path root;   // versions, libraries, assets, runtimes, accounts, settings
  std::filesystem::path cache;  // downloaded metadata, partial files, skin images
  friend bool operator==(const DataDirs&, const DataDirs&) = default;
};

// What the root choice reads of the process; tests pass their own.
struct RootInputs {
  std::optional<std::string> kvr_home;              // KVR_HOME as found (blank or non-UTF-8: unset)
  std::optional<std::filesystem::path> executable;  // the running program
  platform::UserEnvironment user;
};
[[nodiscard]] RootInputs process_root_inputs();

// KVR_HOME (trimmed); else a writable `data` folder beside the program (not for programs
// under /usr, /bin or /sbin); else $XDG_DATA_HOME/KVR, ~/.local/share/KVR, or the relative KVR.
[[nodiscard]] std::filesystem::path choose_data_root(const RootInputs& in);
[[nodiscard]] std::filesystem::path choose_data_root();
// $XDG_CACHE_HOME/KVR/cache, else ~/.cache/KVR/cache, else KVR/cache inside a private
// per-user folder under the temporary directory (never a shared one).
[[nodiscard]] std::filesystem::path cache_root_dir(const RootInputs& in);
[[nodiscard]] std::filesystem::path cache_root_dir();

// Creates the data root (and missing parents) with mode 0700; an existing folder is fine.
[[nodiscard]] VoidResult ensure_data_root(const DataDirs& dirs);
// mkdir -p where every folder made is 0700; the error is the OS error of the failing step.
[[nodiscard]] std::error_code create_private_dirs(const std::filesystem::path& dir);

// Exactly 40 hexadecimal digits.
[[nodiscard]] bool is_asset_hash(std::string_view hash) noexcept;

[[nodiscard]] std::filesystem::path config_file_path(const DataDirs& d);
[[nodiscard]] std::filesystem::path accounts_file_path(const DataDirs& d);
[[nodiscard]] std::filesystem::path authlib_injector_jar_path(const DataDirs& d);
[[nodiscard]] std::filesystem::path versions_dir(const DataDirs& d);
[[nodiscard]] std::filesystem::path libraries_dir(const DataDirs& d);
[[nodiscard]] std::filesystem::path assets_dir(const DataDirs& d);
[[nodiscard]] std::filesystem::path asset_indexes_dir(const DataDirs& d);
[[nodiscard]] std::filesystem::path java_runtimes_dir(const DataDirs& d);
[[nodiscard]] std::filesystem::path http_cache_dir(const DataDirs& d);
[[nodiscard]] std::filesystem::path temp_cache_dir(const DataDirs& d);
[[nodiscard]] std::filesystem::path skin_cache_dir(const DataDirs& d);
[[nodiscard]] std::filesystem::path skin_blob_dir(const DataDirs& d);

// These join a name from outside; a name that is not one plain component is refused
// (validation error) instead of being joined.
[[nodiscard]] Result<std::filesystem::path> version_dir(const DataDirs& d, std::string_view id);
[[nodiscard]] Result<std::filesystem::path> version_json_path(const DataDirs& d, std::string_view id);
[[nodiscard]] Result<std::filesystem::path> version_jar_path(const DataDirs& d, std::string_view id);
[[nodiscard]] Result<std::filesystem::path> version_natives_dir(const DataDirs& d, std::string_view id);
[[nodiscard]] Result<std::filesystem::path> version_meta_dir(const DataDirs& d, std::string_view id);
[[nodiscard]] Result<std::filesystem::path> instance_settings_path(const DataDirs& d, std::string_view id);
[[nodiscard]] Result<std::filesystem::path> java_runtime_dir(const DataDirs& d, std::string_view component);
[[nodiscard]] Result<std::filesystem::path> java_runtime_exe_path(const DataDirs& d, std::string_view component);
// <root>/assets/objects/<first two digits>/<hash>; only 40-digit hexadecimal hashes.
[[nodiscard]] Result<std::filesystem::path> asset_object_path(const DataDirs& d, std::string_view hash);
[[nodiscard]] Result<std::filesystem::path> skin_index_path(const DataDirs& d, std::string_view key);

// group:artifact:version[:classifier][@extension] → group/path/artifact/version/file, always
// with '/'; none for a refused coordinate.
[[nodiscard]] std::optional<std::string> library_path(std::string_view coordinate);

// Folders directly inside `dir`, links to folders not counted; 0 when it cannot be listed.
[[nodiscard]] std::uint32_t count_dirs_in_dir(const std::filesystem::path& dir) noexcept;

}  // namespace kvr_core
