// Accounts and skins: offline accounts and accounts on authentication servers (log-in, refresh,
// removal), the active account, the skin model and the current skin; authlib-injector's
// background download.
#include <array>

#include "kvr/core/logging.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/core/stop.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include "kvr/service/authlib_accounts.hpp"
#include "kvr/service/authlib_injector.hpp"

#include "app_state.hpp"
#include "areas.hpp"
#include "kvr/service/accounts.hpp"
#include "kvr/service/current_skin.hpp"

namespace kvr_desktop {

namespace accounts = kvr_service::accounts;

namespace {

Answer view_answer(const kvr_core::Result<accounts::AccountView>& r) {
  return r ? ok_text(accounts::account_view_json_text(*r)) : fail(r.error());
}

accounts::AuthServerAccess server_access(const AppState& state) {
  return accounts::AuthServerAccess{state.accounts.get(), state.reactor, {}};
}

// Holds the jar's keeper, never the state: the state stops it and waits for it when it goes.
boost::asio::awaitable<void> fetch_authlib_injector(std::shared_ptr<accounts::AuthlibInjector> agent,
                                                    std::shared_ptr<BackgroundWork> work, std::string target,
                                                    std::string message) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto outcome = co_await (agent->ensure() || kvr_core::until_stopped(work->stop.get_token()));
  if (outcome.index() == 0 && !std::get<0>(outcome)) KVR_WARN(target, "{}", message).with("error", std::get<0>(outcome).error());
  agent.reset();
  std::lock_guard lock(work->mutex);
  --work->running;
  work->idle.notify_all();
}

Task add_authlib(std::shared_ptr<AppState> state, accounts::AuthlibLogin login) {
  auto outcome = co_await accounts::add_authlib_account(server_access(*state), std::move(login));
  if (!outcome) co_return fail(outcome.error());
  if (std::holds_alternative<accounts::AccountView>(*outcome)) {
    // Every launch with this account needs the agent; the answer does not wait for it.
    predownload_authlib_injector(state, "kvr_desktop::commands", "预下载 authlib-injector 失败，启动时会重试");
  }
  co_return ok_text(accounts::authlib_login_outcome_json_text(*outcome));
}

Task refresh(std::shared_ptr<AppState> state, std::string id) {
  co_return view_answer(co_await accounts::refresh_account(server_access(*state), std::move(id)));
}

Task remove(std::shared_ptr<AppState> state, std::string id) {
  auto removed = co_await accounts::remove_account(server_access(*state), std::move(id));
  co_return removed ? ok_null() : fail(removed.error());
}


// Never an error: every failure on the way shows the built-in image.
Task current_skin(std::shared_ptr<AppState> state, std::optional<std::string> account_id) {
  accounts::SkinAccess access;
  access.store = state->accounts.get();
  access.dirs = state->dirs;
  access.reactor = state->reactor;
  auto view = co_await accounts::current_skin(access, std::move(account_id));
  co_return ok_text(kvr_auth::skin_view_json_text(view));
}

constexpr std::array kAccountsTable{
    sync_command("account_list",
                 [](const Call& c) {
                   KVR_STATE(state);
                   return ok_text(accounts::account_views_json_text(accounts::list_account_views(*state->accounts)));
                 }),
    sync_command("account_add_offline",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(name, req<Text>(c, "name"));
                   return view_answer(accounts::add_offline_account(*state->accounts, name));
                 }),
    async_command("account_add_authlib",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(server_url, req<Text>(c, "serverUrl"));
                    KVR_ARG(email, req<Text>(c, "email"));
                    KVR_ARG(password, req<Text>(c, "password"));
                    KVR_ARG(profile_id, opt<Text>(c, "profileId"));
                    KVR_ARG(remember, opt<bool>(c, "rememberPassword"));
                    return add_authlib(state, accounts::AuthlibLogin{server_url, email, password, profile_id,
                                                                     remember.value_or(false)});
                  }),
    async_command("account_refresh",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(id, req<Text>(c, "id"));
                    return refresh(state, id);
                  }),
    async_command("account_remove",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(id, req<Text>(c, "id"));
                    return remove(state, id);
                  }),
    sync_command("account_set_active",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(id, req<Text>(c, "id"));
                   return view_answer(accounts::set_active_account(*state->accounts, id));
                 }),
    sync_command("account_set_skin_model",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(id, req<Text>(c, "id"));
                   KVR_ARG(model, req<SkinModel>(c, "model"));
                   return view_answer(accounts::set_account_skin_model(*state->accounts, id, model));
                 }),
    async_command("skin_current",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(account_id, opt<Text>(c, "accountId"));
                    return current_skin(state, account_id);
                  }),
};

}  // namespace

std::span<const Command> accounts_commands() { return kAccountsTable; }

void build_accounts_services(AppState& state) {
  state.accounts = accounts::AccountStore::open(state.dirs, std::make_shared<kvr_auth::SecretBox>(state.secret_key_file));
  accounts::AuthlibInjectorSource source;
  auto host_of = [](const std::string& base) {
    const auto at = base.find("://");
    return at == std::string::npos ? base : base.substr(at + 3);
  };
  const auto& e = state.endpoints;
  source.scheme = e.authlib_injector_base.substr(0, e.authlib_injector_base.find("://"));
  source.official_host = host_of(e.authlib_injector_base);
  source.mirror_prefix = host_of(e.bmclapi_base) + "/mirrors/authlib-injector";
  state.authlib_injector = std::make_shared<accounts::AuthlibInjector>(state.runtime(), state.dirs, state.reactor,
                                                                       state.metadata_client, std::move(source));
}

void predownload_authlib_injector(const std::shared_ptr<AppState>& state, std::string_view target,
                                  std::string_view message) {
  if (!state->authlib_injector || state->authlib_injector->ready()) return;
  {
    std::lock_guard lock(state->background->mutex);
    if (state->background->stop.stop_requested()) return;
    ++state->background->running;
  }
  kvr_core::spawn(state->runtime(), fetch_authlib_injector(state->authlib_injector, state->background,
                                                           std::string(target), std::string(message)));
}

}  // namespace kvr_desktop
