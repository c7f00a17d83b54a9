/*
 * Logs accounts in to Yggdrasil authentication servers, renews their tokens, removes them and gets
 * the active one ready for a launch. The coroutines copy what they need out of the shared account
 * store under a short lock, talk to the server with no lock held, and write the outcome back in a
 * second locked step. The store can change during the network wait, so write-backs go by account
 * id and not by the earlier copy. Failures travel as AppError values carrying the text and hint
 * shown to the user.
 */
#include "kvr/service/authlib_accounts.hpp"

#include "kvr/core/logging.hpp"
#include "kvr/core/text.hpp"

namespace kvr_service::accounts {

namespace {

constexpr std::string_view kTarget = "kvr_service::accounts";

using kvr_auth::AccountKind;
using kvr_core::AppError;

// Mirrors NeedProfile with the `outcome` tag added as a real member, so the record macro can write
// the tag and the data as one flat JSON object.
struct NeedProfileText {
  std::string outcome = "needProfile";
  std::vector<kvr_auth::AuthlibProfile> profiles;
  std::string server_url;
};

AppError account_gone() { return kvr_core::not_found_error("账号不存在", "它可能已经被删掉了"); }

// The answer when a launch can't renew the tokens: either no email and password are stored, or
// logging in with them failed too.
AppError expired(const std::string& username) {
  return kvr_core::app_error_with_hint(
      kvr_core::validation_error("登录状态已过期", username + " 的登录凭据已经失效了"),
      "在启动页点账号卡片重新登录一次；勾上「记住密码」以后就能自动续期");
}

// Hands out a copy because a pointer into the guarded file must not be used once the guard is
// gone. Callers can then wait on the network without holding the store lock. An unknown id gives
// nullopt.
std::optional<Account> copy_of(AccountStore& store, std::string_view id) {
  auto guard = store.lock_for_write();
  const Account* a = kvr_auth::find_account(guard.file(), id);
  if (!a) return std::nullopt;
  return *a;
}

// Both tokens must be set: the optionals are dereferenced unchecked, so callers test them first.
kvr_auth::SessionTokenRequest refresh_request(const Account& a) {
  return kvr_auth::SessionTokenRequest{*a.access_token, *a.client_token, true, kvr_auth::AuthlibProfile{a.uuid, a.username}};
}

}  // namespace

}  // namespace kvr_service::accounts

KVR_JSON_RECORD(kvr_service::accounts::NeedProfileText, "NeedProfile",
                kvr_core::json::field("outcome", &kvr_service::accounts::NeedProfileText::outcome),
                kvr_core::json::field("profiles", &kvr_service::accounts::NeedProfileText::profiles),
                kvr_core::json::field("serverUrl", &kvr_service::accounts::NeedProfileText::server_url));

namespace kvr_service::accounts {

std::string authlib_login_outcome_json_text(const AuthlibLoginOutcome& outcome) {
  if (const auto* need = std::get_if<NeedProfile>(&outcome)) {
    return kvr_core::json::to_text(NeedProfileText{"needProfile", need->profiles, need->server_url});
  }
  // The view's own members, flat beside the tag.
  const std::string view = account_view_json_text(std::get<AccountView>(outcome));
  // Drops the view's opening brace and continues the object after the tag: {"id":"x"} becomes
  // {"outcome":"loggedIn","id":"x"}. This needs the view to be a JSON object with at least one
  // member, as the comma is already written.
  return R"({"outcome":"loggedIn",)" + view.substr(1);
}

// Input is checked locally before any request goes out. If the server offers a choice of profiles
// and the login names none, the result is NeedProfile and nothing is stored; a second call with
// `profile_id` set authenticates again from the start. Otherwise the account is stored and made
// active in one call.
boost::asio::awaitable<kvr_core::Result<AuthlibLoginOutcome>> add_authlib_account(AuthServerAccess access,
                                                                                 AuthlibLogin login) {
  auto root = kvr_auth::normalize_yggdrasil_server_url(login.server_url);
  if (!root) co_return std::unexpected(root.error());
  if (kvr_core::is_blank(login.email)) {
    co_return std::unexpected(kvr_core::app_error_with_hint(kvr_core::validation_error("邮箱不能为空", "填写登录用的邮箱"),
                                                            "第三方登录用的是你在那个网站上注册的账号"));
  }
  if (login.password.empty()) {
    co_return std::unexpected(kvr_core::app_error_with_hint(kvr_core::validation_error("密码不能为空", "填写账号密码"),
                                                            "密码只用于向认证服务器换取登录凭据"));
  }
  auto client = kvr_auth::build_yggdrasil_client(access.reactor, *root, access.limits);
  if (!client) co_return std::unexpected(client.error());

  // The client token of the first stored account on this server, when it has one.
  std::optional<std::string> reuse;
  {
    // The enclosing block releases the lock before the login request is awaited. The first account
    // on this server decides: if it has no client token, `reuse` stays empty even when a later
    // account has one. The comparison works on the normalized address, so stored addresses must
    // have the same form.
    auto guard = access.store->lock_for_write();
    for (const auto& a : guard.file().accounts) {
      if (a.kind == AccountKind::Authlib && a.server_url == *root) {
        reuse = a.client_token;
        break;
      }
    }
  }
  kvr_auth::AuthenticateRequest request;
  request.username = login.email;
  request.password = login.password;
  request.client_token = reuse;
  auto session = co_await kvr_auth::yggdrasil_authenticate(*client, std::move(request));
  if (!session) co_return std::unexpected(session.error());

  if (kvr_auth::session_needs_profile_choice(*session) && !login.profile_id) {
    co_return NeedProfile{session->available_profiles, *root};
  }
  auto profile = kvr_auth::select_authlib_profile(*session, login.profile_id);
  if (!profile) co_return std::unexpected(profile.error());
  // The password and `reuse` can be moved from here only because the request above took copies of
  // them.
  Account account = kvr_auth::new_authlib_account(*root, login.email, std::move(login.password), login.remember_password,
                                                  *session, *profile, std::move(reuse));
  auto view = store_account_and_activate(*access.store, std::move(account));
  if (!view) co_return std::unexpected(view.error());
  co_return *view;
}

boost::asio::awaitable<kvr_core::Result<AccountView>> refresh_account(AuthServerAccess access, std::string id) {
  auto account = copy_of(*access.store, id);
  if (!account) co_return std::unexpected(account_gone());
  // Offline accounts are turned away before the token check, so they get their own message and not
  // the advice to log in again.
  if (account->kind == AccountKind::Offline) {
    co_return std::unexpected(kvr_core::unsupported_error("离线账号不需要刷新", "离线登录不依赖任何服务器，随时可用"));
  }
  if (!account->server_url || !account->access_token || !account->client_token) {
    co_return std::unexpected(kvr_core::validation_error("这个账号没有登录凭据", "删掉它重新登录一次"));
  }
  auto client = kvr_auth::build_yggdrasil_client(access.reactor, *account->server_url, access.limits);
  if (!client) co_return std::unexpected(client.error());
  auto session = co_await kvr_auth::yggdrasil_refresh(*client, refresh_request(*account));
  if (!session) co_return std::unexpected(session.error());
  if (kvr_auth::session_needs_profile_choice(*session)) {
    co_return std::unexpected(
        kvr_core::unsupported_error("token 已失效", "刷新时服务器要求重新选择角色，删掉账号重新登录吧"));
  }
  // Found again under the lock: a removed account is not brought back, and a change made
  // meanwhile (the skin model, say) is kept; only the tokens are replaced.
  auto guard = access.store->lock_for_write();
  if (!kvr_auth::find_account(guard.file(), id)) co_return std::unexpected(account_gone());
  // The guard has been held since the lookup just above, so the lookup inside the change can't
  // come back null.
  auto saved = guard.change_in_place([&](AccountsFile& file) {
    Account* a = kvr_auth::find_account(file, id);
    a->access_token = session->access_token;
    a->client_token = session->client_token;
  });
  if (!saved) co_return std::unexpected(saved.error());
  co_return build_account_view(*kvr_auth::find_account(guard.file(), id), guard.file().active_id);
}

// The server is told to invalidate the tokens before the local entry goes, since the entry is what
// holds them. An offline or incomplete account skips that step. A client that can't be built or a
// failed request doesn't stop the removal.
boost::asio::awaitable<kvr_core::VoidResult> remove_account(AuthServerAccess access, std::string id) {
  auto account = copy_of(*access.store, id);
  if (account && account->kind == AccountKind::Authlib && account->server_url && account->access_token &&
      account->client_token) {
    // Whatever comes of it, the account goes.
    if (auto client = kvr_auth::build_yggdrasil_client(access.reactor, *account->server_url, access.limits)) {
      (void)co_await kvr_auth::yggdrasil_invalidate(*client, *account->access_token, *account->client_token);
    }
  }
  auto removed = remove_stored_account(*access.store, id);
  if (!removed) co_return std::unexpected(removed.error());
  // False means there was nothing to remove: the id was unknown from the start, or the account
  // vanished during the network wait.
  if (!*removed) co_return std::unexpected(account_gone());
  co_return kvr_core::VoidResult{};
}

// Climbs a ladder for the active account: validate the token, refresh it if rejected, then log in
// with the stored password. The first rung that works ends it. No active account, an offline one
// or one without complete credentials counts as success, leaving the launch to go on.
boost::asio::awaitable<kvr_core::VoidResult> refresh_account_for_launch(AuthServerAccess access) {
  std::optional<Account> account;
  {
    auto guard = access.store->lock_for_write();
    if (const Account* a = kvr_auth::find_active_account(guard.file())) account = *a;
  }
  if (!account || account->kind != AccountKind::Authlib || !account->server_url || !account->access_token ||
      !account->client_token) {
    co_return kvr_core::VoidResult{};
  }
  auto client = kvr_auth::build_yggdrasil_client(access.reactor, *account->server_url, access.limits);
  if (!client) co_return std::unexpected(client.error());
  auto valid = co_await kvr_auth::yggdrasil_validate(*client, *account->access_token, *account->client_token);
  // An error here means the check itself failed, which differs from a clear "not valid" answer.
  // Only the latter starts a renewal; the former lets the game start with the old tokens.
  if (!valid) {
    KVR_WARN(kTarget, "校验登录状态失败，先带旧凭据启动").with("error", valid.error());
    co_return kvr_core::VoidResult{};
  }
  if (*valid) co_return kvr_core::VoidResult{};

  auto refreshed = co_await kvr_auth::yggdrasil_refresh(*client, refresh_request(*account));
  // A failed refresh and one that asks for a profile choice are treated alike: both fall through
  // to the stored password.
  if (refreshed && !kvr_auth::session_needs_profile_choice(*refreshed)) {
    co_return store_refreshed_tokens(*access.store, account->id, *refreshed);
  }
  if (!account->email || !account->password) co_return std::unexpected(expired(account->username));
  kvr_auth::AuthenticateRequest request;
  request.username = *account->email;
  request.password = *account->password;
  request.client_token = account->client_token;
  auto session = co_await kvr_auth::yggdrasil_authenticate(*client, std::move(request));
  // The server's own error is replaced by the expiry message, whose hint tells the user to log in
  // again.
  if (!session) co_return std::unexpected(expired(account->username));
  co_return store_refreshed_tokens(*access.store, account->id, *session);
}

}  // namespace kvr_service::accounts
