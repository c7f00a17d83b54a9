// Accounts and skins: the offline accounts, the active account, the skin model and the current
// skin. The commands of the authentication-server accounts are not built yet: they read their
// arguments and answer `unsupported`.
#include <array>

#include "app_state.hpp"
#include "areas.hpp"
#include "kvr/service/accounts.hpp"
#include "kvr/service/current_skin.hpp"

namespace kvr_desktop {

namespace accounts = kvr_service::accounts;

namespace {

constexpr std::string_view kAccounts = "账号与皮肤";

Answer view_answer(const kvr_core::Result<accounts::AccountView>& r) {
  return r ? ok_text(accounts::account_view_json_text(*r)) : fail(r.error());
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
                    return not_built(c, kAccounts);
                  }),
    async_command("account_refresh",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(id, req<Text>(c, "id"));
                    return not_built(c, kAccounts);
                  }),
    async_command("account_remove",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(id, req<Text>(c, "id"));
                    return not_built(c, kAccounts);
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
}

}  // namespace kvr_desktop
