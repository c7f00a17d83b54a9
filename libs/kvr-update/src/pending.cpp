/*
 * Keeps a record of a downloaded update as a JSON file in the update folder, so that a later run
 * can find it. write_pending_update renders the record and puts it in place through a temporary
 * file; read_placed_pending_update reads it back and drops it when the file it names is not the
 * one expected in that folder. The file on disk is the sole shared state.
 */
#include "kvr/update/pending.hpp"

#include <system_error>

#include "kvr/core/platform/atomic_file.hpp"
#include "kvr/core/platform/file_read.hpp"
#include "kvr/core/text.hpp"
#include "kvr/update/version.hpp"

namespace kvr_update {

namespace fs = std::filesystem;

fs::path update_dir(const fs::path& base) { return base / "data" / "update"; }

kvr_core::IoResult<std::string> pending_update_text(const PendingUpdate& record) {
  // JSON text has to be UTF-8 while a path may hold any bytes, so such a path is turned down
  // before it reaches the serializer.
  if (!kvr_core::is_valid_utf8(record.file.native()))
    return std::unexpected(kvr_core::IoError::of_kind(kvr_core::IoErrorKind::Other, "path contains invalid UTF-8 characters"));
  // The declaration's ordered text, laid out one member per line; the layout keeps the order
  // and the escapes of the text it is given.
  return nlohmann::ordered_json::parse(kvr_core::json::to_text(record)).dump(2, ' ', false);
}

kvr_core::IoResult<void> write_pending_update(const fs::path& dir, const PendingUpdate& record) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(kvr_core::IoError::from_error_code(ec));
  // Rendered before the temporary file is created, so a record that cannot be written as JSON
  // leaves the previous pending file untouched.
  auto text = pending_update_text(record);
  if (!text) return std::unexpected(std::move(text.error()));
  auto file = kvr_core::platform::AtomicFile::create_named(dir / kPendingFileName, dir / kPendingTempName);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto w = file->write(*text); !w) return w;
  return file->commit();
}

// A missing, unreadable, non-UTF-8 or malformed file all give nullopt; callers cannot tell these
// cases apart.
std::optional<PendingUpdate> read_pending_update(const fs::path& dir) {
  auto text = kvr_core::platform::read_file(dir / kPendingFileName, kvr_core::platform::kProgramFileLimit);
  if (!text || !kvr_core::is_valid_utf8(*text)) return std::nullopt;
  auto record = kvr_core::json::from_text<PendingUpdate>(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// An absent file counts as success, because fs::remove reports that through its return value and
// not through ec.
kvr_core::IoResult<void> remove_pending_update(const fs::path& dir) {
  std::error_code ec;
  fs::remove(dir / kPendingFileName, ec);
  if (ec) return std::unexpected(kvr_core::IoError::from_error_code(ec));
  return {};
}

// The expected name is rebuilt from the record's version, so the path and the version must agree.
// Both sides are normalized as text: "/u/x/../app" equals "/u/app", but symbolic links are not
// resolved.
bool pending_file_is_in_place(const fs::path& dir, const PendingUpdate& record, std::string_view stem,
                              std::string_view executable_suffix) {
  const auto name = update_package_exe_name(record.version, stem, executable_suffix);
  if (!name || !record.file.is_absolute()) return false;
  std::error_code ec;
  const fs::path folder = fs::absolute(dir, ec).lexically_normal();
  if (ec) return false;
  return record.file.lexically_normal() == folder / *name;
}

std::optional<PendingUpdate> read_placed_pending_update(const fs::path& dir, std::string_view stem,
                                                        std::string_view executable_suffix) {
  auto record = read_pending_update(dir);
  // Just the record is deleted, not the file it points to. A failed removal is ignored, since the
  // next read would reject the record again.
  if (record && !pending_file_is_in_place(dir, *record, stem, executable_suffix)) {
    (void)remove_pending_update(dir);
    return std::nullopt;
  }
  return record;
}

}  // namespace kvr_update
