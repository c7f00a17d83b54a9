/*
 * Holds the accounts in memory behind one lock and mirrors them to the accounts file. A change
 * takes the write guard, edits a copy of the record and commits it, so the file is written before
 * memory follows; refreshed login tokens go the other way round, memory first. The page gets views
 * that carry neither tokens nor the password. A launch gets its credentials from the active
 * account, read under the same guard.
 */
#include "kvr/service/accounts.hpp"

#include "kvr/auth/accounts_file.hpp"
#include "kvr/auth/offline_account.hpp"
#include "kvr/auth/skin_model.hpp"
#include "kvr/core/json.hpp"
#include "kvr/core/logging.hpp"
#include "kvr/core/platform/file_read.hpp"

namespace kvr_service::accounts {

namespace {

constexpr std::string_view kTarget = "kvr_service::accounts";

// For the changes that need an existing account; removing an unknown id or refreshing its tokens
// is no error.
kvr_core::AppError account_not_found() { return kvr_core::not_found_error("账号不存在", "它可能已经被删掉了"); }

}  // namespace

AccountView build_account_view(const Account& a, std::optional<std::string_view> active_id) {
  AccountView v;
  v.id = a.id;
  v.kind = a.kind;
  v.username = a.username;
  v.uuid = a.uuid;
  v.server_url = a.server_url;
  v.email = a.email;
  // The password itself stays behind: the view tells only whether one is stored, and an empty one
  // counts as none.
  v.has_password = a.password && !a.password->empty();
  v.active = active_id && *active_id == a.id;
  v.created_at_ms = a.created_at_ms;
  v.skin_model = a.skin_model;
  return v;
}

std::vector<AccountView> collect_account_views(const std::vector<Account>& accounts,
                                               std::optional<std::string_view> active_id) {
  std::vector<AccountView> out;
  out.reserve(accounts.size());
  for (const auto& a : accounts) out.push_back(build_account_view(a, active_id));
  return out;
}

std::string account_view_json_text(const AccountView& view) { return kvr_core::json::to_text(view); }
std::string account_views_json_text(const std::vector<AccountView>& views) {
  return kvr_core::json::to_text(views);
}

// ---------------------------------------------------------------------------------------------

AccountStore::AccountStore(kvr_core::DataDirs dirs, std::shared_ptr<kvr_auth::SecretBox> secrets,
                           const kvr_core::Result<AccountsFile>& loaded)
    : dirs_(std::move(dirs)),
      secrets_(std::move(secrets)),
      file_(loaded ? *loaded : AccountsFile{}),
      move_aside_pending_(!loaded.has_value()) {}

// An accounts file that fails to load does not stop the start: the store begins empty and
// remembers to move that file aside before its first save. `secrets` is dereferenced for loading,
// so it must not be null.
std::unique_ptr<AccountStore> AccountStore::open(kvr_core::DataDirs dirs, std::shared_ptr<kvr_auth::SecretBox> secrets) {
  auto loaded = kvr_auth::load_accounts_file(dirs, *secrets);
  if (!loaded) KVR_WARN("kvr_service", "初始化失败，使用默认配置继续：{}", kvr_core::app_error_display(loaded.error()));
  return std::make_unique<AccountStore>(std::move(dirs), std::move(secrets), loaded);
}

// A full copy under the shared lock, so the caller can sort or read it after the lock is released.
AccountsFile AccountStore::snapshot() const {
  std::shared_lock lock(lock_);
  return file_;
}

// The caller must hold the write lock, as this also changes `move_aside_pending_`. The flag is
// cleared only once the old file is out of the way: if the move fails, nothing is written and the
// next save tries the move again.
kvr_core::VoidResult AccountStore::save_locked(const AccountsFile& file) {
  if (move_aside_pending_) {
    // The file we could not read may still hold the user's accounts: keep it beside the new one.
    const auto path = kvr_core::accounts_file_path(dirs_);
    auto aside = kvr_core::platform::move_aside(path);
    // NotFound means there is nothing left to keep, so the save goes on.
    if (!aside && aside.error().effective_kind() != kvr_core::IoErrorKind::NotFound)
      return std::unexpected(kvr_core::file_operation_error(aside.error(), "移开无法读取的账号文件"));
    if (aside) KVR_WARN(kTarget, "无法读取的账号文件已移到一旁").with("path", *aside);
    move_aside_pending_ = false;
  }
  return kvr_auth::save_accounts_file(dirs_, file, *secrets_);
}

// Saves first and replaces the record in memory only on success; after a failed save the store
// still holds what it held before.
kvr_core::VoidResult AccountStore::WriteGuard::commit(AccountsFile next) {
  if (auto saved = store_->save_locked(next); !saved) return saved;
  store_->file_ = std::move(next);
  return {};
}

// The reverse order of `commit`: `change` works on the live record and is not undone when the save
// fails, although the error is returned.
kvr_core::VoidResult AccountStore::WriteGuard::change_in_place(const std::function<void(AccountsFile&)>& change) {
  change(store_->file_);
  return store_->save_locked(store_->file_);
}

// ---------------------------------------------------------------------------------------------

std::vector<AccountView> list_account_views(const AccountStore& store) {
  // Sorting touches only this copy; the stored order stays as it is.
  AccountsFile copy = store.snapshot();
  kvr_auth::sort_accounts_by_creation(copy.accounts);
  return collect_account_views(copy.accounts, copy.active_id);
}

kvr_core::Result<AccountView> add_offline_account(AccountStore& store, std::string_view name) {
  // Built before the lock is taken, so a refused name returns without touching the store.
  auto record = kvr_auth::new_offline_account(name);
  if (!record) return std::unexpected(std::move(record.error()));
  auto guard = store.lock_for_write();
  AccountsFile next = guard.file();
  // The same player name (letter case included) is the same offline account.
  for (const auto& a : next.accounts) {
    // Adding the same name twice gives the second record the first one's id and creation time, so
    // the upsert replaces that entry instead of adding a twin. An Authlib account with an equal
    // uuid stays an account of its own.
    if (a.kind != kvr_auth::AccountKind::Authlib && a.uuid == record->uuid) {
      record->id = a.id;
      record->created_at_ms = a.created_at_ms;
      break;
    }
  }
  kvr_auth::upsert_account(next, *record);
  (void)kvr_auth::set_active_id(next, record->id);
  if (auto saved = guard.commit(std::move(next)); !saved) return std::unexpected(std::move(saved.error()));
  return build_account_view(*record, record->id);
}

kvr_core::Result<AccountView> set_active_account(AccountStore& store, std::string_view id) {
  auto guard = store.lock_for_write();
  AccountsFile next = guard.file();
  if (!kvr_auth::set_active_id(next, id)) return std::unexpected(account_not_found());
  // Built before the commit, which moves `next` away. The look-up needs no null check because
  // `set_active_id` has just accepted the id.
  const AccountView view = build_account_view(*kvr_auth::find_account(next, id), id);
  if (auto saved = guard.commit(std::move(next)); !saved) return std::unexpected(std::move(saved.error()));
  return view;
}

kvr_core::Result<AccountView> set_account_skin_model(AccountStore& store, std::string_view id,
                                                     kvr_auth::SkinModel model) {
  auto guard = store.lock_for_write();
  AccountsFile next = guard.file();
  // Points into the copy `next`, so an error return leaves the store unchanged, and the pointer
  // must not be used after the commit.
  Account* account = kvr_auth::find_account(next, id);
  if (!account) return std::unexpected(account_not_found());
  if (account->kind == kvr_auth::AccountKind::Authlib)
    return std::unexpected(kvr_core::unsupported_error("第三方账号不能选默认皮肤", "皮肤和模型由认证服务器决定"));
  account->skin_model = model;
  // Uses the stored active id, not `id`: choosing a skin model does not activate the account.
  const AccountView view = build_account_view(*account, next.active_id);
  if (auto saved = guard.commit(std::move(next)); !saved) return std::unexpected(std::move(saved.error()));
  return view;
}

kvr_core::Result<AccountView> store_account_and_activate(AccountStore& store, Account account) {
  auto guard = store.lock_for_write();
  AccountsFile next = guard.file();
  const AccountView view = build_account_view(account, account.id);
  // Copied because `account` is moved into the record before its id is needed again.
  const std::string id = account.id;
  kvr_auth::upsert_account(next, std::move(account));
  (void)kvr_auth::set_active_id(next, id);
  if (auto saved = guard.commit(std::move(next)); !saved) return std::unexpected(std::move(saved.error()));
  return view;
}

kvr_core::VoidResult store_refreshed_tokens(AccountStore& store, std::string_view id,
                                            const kvr_auth::AuthlibSession& session) {
  auto guard = store.lock_for_write();
  // An account deleted while its login was being refreshed counts as success and nothing is
  // written. Check and change share one guard, so the look-up inside the change cannot come back
  // null.
  if (!kvr_auth::find_account(guard.file(), id)) return {};
  // Kept in memory even when the save fails: the launch that refreshed must use the new tokens.
  return guard.change_in_place([&](AccountsFile& file) {
    Account* a = kvr_auth::find_account(file, id);
    a->access_token = session.access_token;
    a->client_token = session.client_token;
  });
}

kvr_core::Result<bool> remove_stored_account(AccountStore& store, std::string_view id) {
  auto guard = store.lock_for_write();
  AccountsFile next = guard.file();
  // An unknown id gives false without writing the file.
  if (!kvr_auth::remove_account(next, id)) return false;
  if (auto saved = guard.commit(std::move(next)); !saved) return std::unexpected(std::move(saved.error()));
  return true;
}

// ---------------------------------------------------------------------------------------------

LaunchCredentials offline_launch_credentials(std::string player_name, std::string player_uuid) {
  // An offline account has no token: "0" fills the place where an Authlib account passes its
  // access token, and "legacy" the place of "mojang".
  return LaunchCredentials{std::move(player_name), std::move(player_uuid), "0", "legacy"};
}

kvr_core::Result<LaunchCredentials> launch_credentials_for_active_account(AccountStore& store,
                                                                         std::string_view version_id) {
  // Held until the credentials are copied out, because the account pointer leads into the guarded
  // record.
  auto guard = store.lock_for_write();
  return launch_credentials_for_account(kvr_auth::find_active_account(guard.file()), version_id);
}

// `a` may be null, which means no account is active and becomes an error with a hint for the user.
kvr_core::Result<LaunchCredentials> launch_credentials_for_account(const Account* a, std::string_view version_id) {
  if (!a)
    return std::unexpected(kvr_core::app_error_with_hint(
        kvr_core::validation_error("还没有添加任何账号", "启动游戏前需要先添加一个账号"),
        "在启动页点「管理账号」，添加离线账号或用第三方登录"));
  if (a->kind == kvr_auth::AccountKind::Authlib) {
    if (!a->access_token)
      return std::unexpected(kvr_core::app_error_with_hint(
          kvr_core::validation_error("这个账号还没有登录凭据", a->username + " 的登录状态已失效"),
          "在启动页点账号卡片，对这个账号点「刷新登录」；不行就删掉重新登录"));
    return LaunchCredentials{a->username, a->uuid, *a->access_token, "mojang"};
  }
  // The uuid handed to the game is worked out from the stored one, the skin model and the version;
  // the stored uuid itself does not change.
  return offline_launch_credentials(a->username,
                                    kvr_auth::offline_uuid_for_skin_model(a->uuid, a->skin_model, version_id));
}

std::optional<Account> copy_active_account(AccountStore& store) {
  auto guard = store.lock_for_write();
  // Returns a copy, since the pointer is good only while the guard lives.
  if (const Account* a = kvr_auth::find_active_account(guard.file())) return *a;
  return std::nullopt;
}

bool authlib_injector_jar_ready(const kvr_core::DataDirs& dirs) {
  return kvr_auth::file_exists_nonempty(kvr_core::authlib_injector_jar_path(dirs));
}

}  // namespace kvr_service::accounts
