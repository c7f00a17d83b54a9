#pragma once
// The stored accounts as the commands see them: the one accounts file of the process behind
// the account lock, the account commands, the store operations of the authentication-server
// commands, and the launch credentials.
//
// Every change is made on a copy and takes the place of the held file only when its save went
// through, so a failed save leaves memory and disk alike; the one exception is a token refresh,
// which is kept in memory for the launch that asked for it.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kvr/auth/account.hpp"
#include "kvr/auth/secret_box.hpp"
#include "kvr/auth/yggdrasil_records.hpp"
#include "kvr/core/app_error.hpp"
#include "kvr/core/json.hpp"
#include "kvr/core/paths.hpp"

namespace kvr_service::accounts {

using kvr_auth::Account;
using kvr_auth::AccountsFile;

// What the page sees of one account: never a password or a token.
struct AccountView {
  std::string id;
  kvr_auth::AccountKind kind = kvr_auth::AccountKind::Offline;
  std::string username;
  std::string uuid;
  std::optional<std::string> server_url;
  std::optional<std::string> email;
  bool has_password = false;
  bool active = false;
  std::int64_t created_at_ms = 0;
  std::optional<kvr_auth::SkinModel> skin_model;
  friend bool operator==(const AccountView&, const AccountView&) = default;
};

[[nodiscard]] AccountView build_account_view(const Account& account, std::optional<std::string_view> active_id);
[[nodiscard]] std::vector<AccountView> collect_account_views(const std::vector<Account>& accounts,
                                                             std::optional<std::string_view> active_id);
// The answers' JSON text, keys in record order.
[[nodiscard]] std::string account_view_json_text(const AccountView& view);
[[nodiscard]] std::string account_views_json_text(const std::vector<AccountView>& views);

class AccountStore {
 public:
  // `loaded` is load_accounts_file's outcome: its accounts, or none when it failed, in which
  // case an existing file is moved aside before the first save writes a new one.
  AccountStore(kvr_core::DataDirs dirs, std::shared_ptr<kvr_auth::SecretBox> secrets,
               const kvr_core::Result<AccountsFile>& loaded);
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  // Reads accounts.toml as start-up does; a failure is logged and costs only this file.
  [[nodiscard]] static std::unique_ptr<AccountStore> open(kvr_core::DataDirs dirs,
                                                          std::shared_ptr<kvr_auth::SecretBox> secrets);

  // The account lock held for writing, with the held file.
  class WriteGuard {
   public:
    [[nodiscard]] const AccountsFile& file() const noexcept { return store_->file_; }
    // Saves `next` and makes it the held file; on failure nothing changes.
    [[nodiscard]] kvr_core::VoidResult commit(AccountsFile next);
    // Changes the held file in place and saves it; the change stays even when the save fails.
    [[nodiscard]] kvr_core::VoidResult change_in_place(const std::function<void(AccountsFile&)>& change);

   private:
    friend class AccountStore;
    explicit WriteGuard(AccountStore& store) : store_(&store), lock_(store.lock_) {}
    AccountStore* store_;
    std::unique_lock<std::shared_mutex> lock_;
  };

  [[nodiscard]] WriteGuard lock_for_write() { return WriteGuard(*this); }
  // A copy taken under the lock for reading.
  [[nodiscard]] AccountsFile snapshot() const;

  [[nodiscard]] const kvr_core::DataDirs& dirs() const noexcept { return dirs_; }

 private:
  [[nodiscard]] kvr_core::VoidResult save_locked(const AccountsFile& file);

  const kvr_core::DataDirs dirs_;
  std::shared_ptr<kvr_auth::SecretBox> secrets_;
  mutable std::shared_mutex lock_;
  AccountsFile file_;
  bool move_aside_pending_ = false;  // guarded by lock_ (held for writing)
};

// "account_list": sorted by creation time; the held order is kept.
[[nodiscard]] std::vector<AccountView> list_account_views(const AccountStore& store);
// "account_add_offline": a name added again keeps its id and creation time (its skin model
// goes back to unset); the account becomes the active one.
[[nodiscard]] kvr_core::Result<AccountView> add_offline_account(AccountStore& store, std::string_view name);
// "account_set_active"
[[nodiscard]] kvr_core::Result<AccountView> set_active_account(AccountStore& store, std::string_view id);
// "account_set_skin_model": offline accounts only.
[[nodiscard]] kvr_core::Result<AccountView> set_account_skin_model(AccountStore& store, std::string_view id,
                                                                   kvr_auth::SkinModel model);

// For the authentication-server commands: store (or replace) an account and make it active.
[[nodiscard]] kvr_core::Result<AccountView> store_account_and_activate(AccountStore& store, Account account);
// New tokens from a refresh; nothing happens for an id removed meanwhile.
[[nodiscard]] kvr_core::VoidResult store_refreshed_tokens(AccountStore& store, std::string_view id,
                                                          const kvr_auth::AuthlibSession& session);
// Removes the account (an active one hands "active" to the first remaining); false when no
// account has this id, and nothing is saved then.
[[nodiscard]] kvr_core::Result<bool> remove_stored_account(AccountStore& store, std::string_view id);

// What the game's command line gets of the active account.
struct LaunchCredentials {
  std::string player_name;
  std::string player_uuid;
  std::string access_token;  // a secret for authlib accounts
  std::string user_type;     // "legacy" or "mojang"
};
[[nodiscard]] LaunchCredentials offline_launch_credentials(std::string player_name, std::string player_uuid);
[[nodiscard]] kvr_core::Result<LaunchCredentials> launch_credentials_for_active_account(AccountStore& store,
                                                                                       std::string_view version_id);
// The same from an account copied beforehand (none: no active account), so that everything a
// launch takes of the account comes from one copy.
[[nodiscard]] kvr_core::Result<LaunchCredentials> launch_credentials_for_account(const Account* account,
                                                                                std::string_view version_id);
// A copy of the active account, taken under the account lock held for writing.
[[nodiscard]] std::optional<Account> copy_active_account(AccountStore& store);

// authlib-injector.jar in the data root holds at least one byte.
[[nodiscard]] bool authlib_injector_jar_ready(const kvr_core::DataDirs& dirs);

}  // namespace kvr_service::accounts

KVR_JSON_RECORD(kvr_service::accounts::AccountView, "AccountView",
                kvr_core::json::field("id", &kvr_service::accounts::AccountView::id),
                kvr_core::json::field("kind", &kvr_service::accounts::AccountView::kind),
                kvr_core::json::field("username", &kvr_service::accounts::AccountView::username),
                kvr_core::json::field("uuid", &kvr_service::accounts::AccountView::uuid),
                kvr_core::json::field("serverUrl", &kvr_service::accounts::AccountView::server_url),
                kvr_core::json::field("email", &kvr_service::accounts::AccountView::email),
                kvr_core::json::field("hasPassword", &kvr_service::accounts::AccountView::has_password),
                kvr_core::json::field("active", &kvr_service::accounts::AccountView::active),
                kvr_core::json::field("createdAtMs", &kvr_service::accounts::AccountView::created_at_ms),
                kvr_core::json::field("skinModel", &kvr_service::accounts::AccountView::skin_model));
