#pragma once
// Accounts on authlib-injector (Yggdrasil) authentication servers: logging in (with the profile
// choice), refreshing and removing an account, and the check of the active account's tokens
// before a launch. The account lock is never held across a request: each operation copies what
// it needs, asks the server, and finds the account again by its id to store the result.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kvr/auth/yggdrasil.hpp"
#include "kvr/core/app_error.hpp"
#include "kvr/service/accounts.hpp"

namespace kvr_service::accounts {

struct AuthServerAccess {
  AccountStore* store = nullptr;
  std::shared_ptr<kvr_net::Reactor> reactor;
  kvr_auth::YggdrasilLimits limits;
};

struct AuthlibLogin {
  std::string server_url;  // as typed
  std::string email;
  std::string password;
  std::optional<std::string> profile_id;
  bool remember_password = false;
};

// The server offers several profiles and none was chosen: nothing was stored.
struct NeedProfile {
  std::vector<kvr_auth::AuthlibProfile> profiles;
  std::string server_url;  // the normalised root
};
using AuthlibLoginOutcome = std::variant<NeedProfile, AccountView>;

// {"outcome":"needProfile","profiles":[…],"serverUrl":…} or {"outcome":"loggedIn", the view's keys}.
[[nodiscard]] std::string authlib_login_outcome_json_text(const AuthlibLoginOutcome& outcome);

// "account_add_authlib": the new account is stored and made active.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<AuthlibLoginOutcome>> add_authlib_account(AuthServerAccess access,
                                                                                               AuthlibLogin login);
// "account_refresh": new tokens from the server's refresh; nothing else of the account changes.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<AccountView>> refresh_account(AuthServerAccess access,
                                                                                   std::string id);
// "account_remove": the server is asked to forget the tokens (whatever it answers, the account
// goes); the active mark moves to the first remaining account.
[[nodiscard]] boost::asio::awaitable<kvr_core::VoidResult> remove_account(AuthServerAccess access, std::string id);
// Before a launch: validate, else refresh, else log in again with a remembered password. A
// server that cannot answer the validity question leaves the stored tokens in use.
[[nodiscard]] boost::asio::awaitable<kvr_core::VoidResult> refresh_account_for_launch(AuthServerAccess access);

}  // namespace kvr_service::accounts
