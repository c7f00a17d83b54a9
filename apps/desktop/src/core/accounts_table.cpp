// Accounts and skins. Not built yet: every command reads its arguments and answers
// `unsupported`.
#include <array>

#include "app_state.hpp"
#include "areas.hpp"

namespace kvr_desktop {

namespace {

constexpr std::string_view kAccounts = "账号与皮肤";

constexpr std::array kAccountsTable{
    sync_command("account_list",
                 [](const Call& c) {
                   KVR_STATE(state);
                   return not_built(c, kAccounts);
                 }),
    sync_command("account_add_offline",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(name, req<Text>(c, "name"));
                   return not_built(c, kAccounts);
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
                   return not_built(c, kAccounts);
                 }),
    sync_command("account_set_skin_model",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(id, req<Text>(c, "id"));
                   KVR_ARG(model, req<SkinModel>(c, "model"));
                   return not_built(c, kAccounts);
                 }),
    async_command("skin_current",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(account_id, opt<Text>(c, "accountId"));
                    return not_built(c, kAccounts);
                  }),
};

}  // namespace

std::span<const Command> accounts_commands() { return kAccountsTable; }

}  // namespace kvr_desktop
