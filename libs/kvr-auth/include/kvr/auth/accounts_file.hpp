#pragma once
// accounts.toml in the data root: read once at start-up, written whole after every change.
//
// The file holds active_id (when an account is active) and then one [[accounts]] table per
// account, keys in record order, absent values left out. Secrets are written sealed
// (SecretBox); the reader takes sealed and plain values, so a plain value of an older file is
// sealed by the next save. The file and its temporary file are created 0600 and written durably.

#include <expected>
#include <string>
#include <string_view>

#include "kvr/auth/account.hpp"
#include "kvr/auth/secret_box.hpp"
#include "kvr/core/app_error.hpp"
#include "kvr/core/paths.hpp"

namespace kvr_auth {

// The text as stored (secrets as they stand in the record). Keys match exactly; unknown keys
// are skipped; a repeated key, a missing id/kind/username/uuid, a wrong type or an unknown
// enumeration text fails the whole text.
[[nodiscard]] std::expected<AccountsFile, std::string> accounts_from_toml(std::string_view text);
[[nodiscard]] std::expected<std::string, std::string> accounts_to_toml(const AccountsFile& file);

// No file (and only that) gives no accounts. A file that cannot be read or is not accounts
// text is an error; secrets are opened, and one that cannot be opened is dropped with a
// warning that names the account and the key, never the value. Sorted by creation time.
[[nodiscard]] kvr_core::Result<AccountsFile> load_accounts_file(const kvr_core::DataDirs& dirs, SecretBox& secrets);

// Seals the secrets and replaces accounts.toml through accounts.toml.tmp. On failure the file
// keeps its previous content.
[[nodiscard]] kvr_core::VoidResult save_accounts_file(const kvr_core::DataDirs& dirs, const AccountsFile& file,
                                                      SecretBox& secrets);

// A regular file (links followed) with at least one byte.
[[nodiscard]] bool file_exists_nonempty(const std::filesystem::path& path);

}  // namespace kvr_auth
