// accounts.toml text, from the records' own declarations.
#include "kvr/auth/accounts_file.hpp"
#include "kvr/core/toml_record.hpp"

namespace kvr_auth {

// A parse failure comes back as text, which load_accounts_file puts into its error.
std::expected<AccountsFile, std::string> accounts_from_toml(std::string_view text) {
  return kvr_core::toml_record::from_toml<AccountsFile>(text);
}

// Writes values as they stand, so secrets must be sealed beforehand.
std::expected<std::string, std::string> accounts_to_toml(const AccountsFile& file) {
  return kvr_core::toml_record::to_toml(file, {kvr_core::TomlStrings::Basic, kvr_core::TomlArrayLayout::SingleLine});
}

}  // namespace kvr_auth
