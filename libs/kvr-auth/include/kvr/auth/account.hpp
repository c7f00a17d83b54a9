#pragma once
// The stored accounts: one record per account and the whole accounts file, with the small
// operations every account command builds on. No locking and no file access here: the caller
// holds the account lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvr/core/json.hpp"

namespace kvr_auth {

enum class AccountKind : std::uint8_t { Offline = 0, Authlib = 1 };

// The player model of an offline account's built-in skin; unset is a state of its own.
enum class SkinModel : std::uint8_t { Default = 0, Slim = 1 };

// Fields in the order they are written. password, access_token and client_token are secrets:
// plain text in memory, protected on disk, never in a view, an answer or a log line.
struct Account {
  std::string id;
  AccountKind kind = AccountKind::Offline;
  std::string username;
  std::string uuid;
  std::int64_t created_at_ms = 0;
  std::optional<SkinModel> skin_model;
  std::optional<std::string> server_url;
  std::optional<std::string> email;
  std::optional<std::string> password;
  std::optional<std::string> access_token;
  std::optional<std::string> client_token;
  friend bool operator==(const Account&, const Account&) = default;
};

// active_id comes first: a plain key has to precede the tables in TOML.
struct AccountsFile {
  std::optional<std::string> active_id;
  std::vector<Account> accounts;
  friend bool operator==(const AccountsFile&, const AccountsFile&) = default;
};

// A random version-4 UUID, 36 characters, lower case, hyphenated.
[[nodiscard]] std::string new_account_id();

[[nodiscard]] Account* find_account(AccountsFile& file, std::string_view id);
[[nodiscard]] const Account* find_account(const AccountsFile& file, std::string_view id);
// None when no account is active or the active id names no account.
[[nodiscard]] const Account* find_active_account(const AccountsFile& file);
// False (and no change) when no account has this id.
[[nodiscard]] bool set_active_id(AccountsFile& file, std::string_view id);
// Replaces the first account with the same id in place, else appends.
void upsert_account(AccountsFile& file, Account account);
// Removes every account with this id; an active one hands "active" to the first remaining.
[[nodiscard]] bool remove_account(AccountsFile& file, std::string_view id);
// Stable, by created_at_ms ascending.
void sort_accounts_by_creation(AccountsFile& file);
void sort_accounts_by_creation(std::vector<Account>& accounts);

}  // namespace kvr_auth

KVR_JSON_ENUM(kvr_auth::AccountKind, "AccountKind", kvr_core::json::variant("offline", kvr_auth::AccountKind::Offline),
              kvr_core::json::variant("authlib", kvr_auth::AccountKind::Authlib));
KVR_JSON_ENUM(kvr_auth::SkinModel, "SkinModel", kvr_core::json::variant("default", kvr_auth::SkinModel::Default),
              kvr_core::json::variant("slim", kvr_auth::SkinModel::Slim));

// accounts.toml keys (snake_case), in writing order; absent optional values are left out. The
// four identity keys must be in every account table.
KVR_JSON_RECORD_OPTS(kvr_auth::Account, "Account", kvr_core::json::record_no_array | kvr_core::json::record_required_keys,
                kvr_core::json::field("id", &kvr_auth::Account::id, kvr_core::json::required),
                kvr_core::json::field("kind", &kvr_auth::Account::kind, kvr_core::json::required),
                kvr_core::json::field("username", &kvr_auth::Account::username, kvr_core::json::required),
                kvr_core::json::field("uuid", &kvr_auth::Account::uuid, kvr_core::json::required),
                kvr_core::json::field("created_at_ms", &kvr_auth::Account::created_at_ms),
                kvr_core::json::field("skin_model", &kvr_auth::Account::skin_model, kvr_core::json::omit_none),
                kvr_core::json::field("server_url", &kvr_auth::Account::server_url, kvr_core::json::omit_none),
                kvr_core::json::field("email", &kvr_auth::Account::email, kvr_core::json::omit_none),
                kvr_core::json::field("password", &kvr_auth::Account::password, kvr_core::json::omit_none),
                kvr_core::json::field("access_token", &kvr_auth::Account::access_token, kvr_core::json::omit_none),
                kvr_core::json::field("client_token", &kvr_auth::Account::client_token, kvr_core::json::omit_none));
KVR_JSON_RECORD_OPTS(kvr_auth::AccountsFile, "AccountsFile", kvr_core::json::record_no_array,
                kvr_core::json::field("active_id", &kvr_auth::AccountsFile::active_id, kvr_core::json::omit_none),
                kvr_core::json::field("accounts", &kvr_auth::AccountsFile::accounts));
