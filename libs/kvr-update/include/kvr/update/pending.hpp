#pragma once
// The record of a downloaded, checked launcher that waits to be applied at the next start:
// `pending.json` in the update folder beside the executable.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kvr/core/app_error.hpp"
#include <nlohmann/json.hpp>

#include "kvr/core/json.hpp"

namespace kvr_update {

struct PendingUpdate {
  std::string version;
  std::filesystem::path file;
  std::uint64_t size = 0;
  std::string sha256;
  std::string title;
  friend bool operator==(const PendingUpdate&, const PendingUpdate&) = default;
};

inline constexpr std::string_view kPendingFileName = "pending.json";
inline constexpr std::string_view kPendingTempName = "pending.json.tmp";

// <base>/data/update; callers pass the folder of the running executable.
[[nodiscard]] std::filesystem::path update_dir(const std::filesystem::path& base);

// The stored text: two-blank indent, members in declared order, no final line break, non-ASCII
// text as UTF-8. A path without a UTF-8 form cannot be written.
[[nodiscard]] kvr_core::IoResult<std::string> pending_update_text(const PendingUpdate& record);

// Writes "pending.json.tmp" durably and renames it over "pending.json" (creating the folder).
[[nodiscard]] kvr_core::IoResult<void> write_pending_update(const std::filesystem::path& dir,
                                                            const PendingUpdate& record);
// Any fault of the file reads as nothing pending; the file is left as it is.
[[nodiscard]] std::optional<PendingUpdate> read_pending_update(const std::filesystem::path& dir);
[[nodiscard]] kvr_core::IoResult<void> remove_pending_update(const std::filesystem::path& dir);

// The record's file must be the launcher a download of its version leaves in this folder:
// `dir` / update_package_exe_name(version, stem). Anything else could point the helper at any
// file on the disk.
[[nodiscard]] bool pending_file_is_in_place(const std::filesystem::path& dir, const PendingUpdate& record,
                                            std::string_view stem, std::string_view executable_suffix = "");
// read_pending_update, then a record whose file is not in place is deleted and reads as nothing.
[[nodiscard]] std::optional<PendingUpdate> read_placed_pending_update(const std::filesystem::path& dir,
                                                                      std::string_view stem,
                                                                      std::string_view executable_suffix = "");

// A path field stored as its text (UTF-8 only).
struct PathTextCodec {
  static constexpr std::string_view expected = "a string";
  template <class S>
  static kvr_core::json::JsonResult<std::filesystem::path> read(S& s) {
    auto text = s.read_string(expected);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::filesystem::path(std::move(*text));
  }
  static nlohmann::json write(const std::filesystem::path& p) { return p.string(); }
};

}  // namespace kvr_update

KVR_JSON_RECORD_OPTS(kvr_update::PendingUpdate, "PendingUpdate", kvr_core::json::record_all_default,
                     kvr_core::json::field("version", &kvr_update::PendingUpdate::version, kvr_core::json::required),
                     kvr_core::json::field<kvr_update::PathTextCodec>("file", &kvr_update::PendingUpdate::file,
                                                                      kvr_core::json::required),
                     kvr_core::json::field("size", &kvr_update::PendingUpdate::size, kvr_core::json::required),
                     kvr_core::json::field("sha256", &kvr_update::PendingUpdate::sha256, kvr_core::json::required),
                     kvr_core::json::field("title", &kvr_update::PendingUpdate::title));
