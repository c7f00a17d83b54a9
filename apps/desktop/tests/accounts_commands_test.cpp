// The account commands through the dispatcher, over a real state.
#include <fstream>

#include "harness.hpp"
#include "kvr/core/base64.hpp"
#include "kvr/service/accounts.hpp"

namespace kvr_desktop::testing {
namespace {

using nlohmann::json;

// The length comes from the view, not from a terminator, so binary bytes such as the image below
// encode in full.
std::string b64(std::string_view bytes) {
  return kvr_core::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(AccountCommands, CurrentSkinOfAServerAccountAsItsRecordsText) {
  kvr_testing::TestServer server;  // outlives the state, whose connections it would wait for
  Harness h;
  const std::string uuid = "0123456789abcdef0123456789abcdef";
  // The explicit 8 takes exactly the PNG signature; with "skin" the body is 12 bytes, expected
  // back unchanged as base64.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "skin";
  // The profile carries its textures as base64 of a second JSON text, whose skin link leads back
  // to the test server so that the download is counted too.
  const std::string textures =
      b64(R"({"textures":{"SKIN":{"url":")" + server.url("/skin.png") + R"(","metadata":{"model":"slim"}}}})");
  server.answer("/api/sessionserver/session/minecraft/profile/" + uuid, 200,
                R"({"properties":[{"name":"textures","value":")" + textures + R"("}]})", "application/json");
  server.answer("/skin.png", 200, png, "image/png");

  kvr_auth::Account a;
  a.id = "a";
  a.kind = kvr_auth::AccountKind::Authlib;
  a.username = "Alex";
  a.uuid = uuid;
  a.server_url = server.url("/api");
  a.access_token = "token-never-shown";
  // Activation matters here: the first call below passes a null accountId and must still reach
  // this account.
  ASSERT_TRUE(kvr_service::accounts::store_account_and_activate(*h.state->accounts, a));

  auto answer = h.call("skin_current", {{"accountId", nullptr}});
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_EQ(answer->json, "{\"skin\":\"" + b64(png) + "\",\"cape\":null,\"model\":\"slim\",\"source\":\"server\"}");
  // One request for the profile and one for the image.
  EXPECT_EQ(server.hit_count(), 2U);
  EXPECT_EQ(h.call("skin_current", {{"accountId", "a"}})->json, answer->json);
  // Still 2: naming the account explicitly gives the same answer without another request.
  EXPECT_EQ(server.hit_count(), 2U);

  // The list never carries the token; a malformed id argument is the command layer's refusal.
  auto list = h.call("account_list");
  ASSERT_TRUE(list && list->ok);
  EXPECT_EQ(list->json.find("token-never-shown"), std::string::npos);
  EXPECT_EQ(h.err("skin_current", {{"accountId", 5}}),
            "invalid args `accountId` for command `skin_current`: invalid type: integer `5`, expected a string");
}

TEST(AccountCommands, TheStartUpReadsTheAccountsFile) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "data");
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // init_app_state reads it.
  std::ofstream(dir.path() / "data" / "accounts.toml")
      << "active_id = \"b\"\n[[accounts]]\nid = \"a\"\nkind = \"offline\"\nusername = \"Late\"\nuuid = \"u1\"\n"
         "created_at_ms = 20\n[[accounts]]\nid = \"b\"\nkind = \"offline\"\nusername = \"Early\"\nuuid = \"u2\"\n"
         "created_at_ms = 10\nskin_model = \"slim\"\n";
  // Every path lies inside the temporary folder, the key file included.
  StartOptions o;
  o.data_root = dir.path() / "data";
  o.cache_root = dir.path() / "cache";
  o.secret_key_file = dir.path() / "accounts.key";
  auto state = init_app_state(o);
  const auto views = kvr_service::accounts::list_account_views(*state->accounts);
  ASSERT_EQ(views.size(), 2U);
  // Entry b stands second in the file but comes first here; it has the smaller created_at_ms, 10
  // against 20, and is the active one.
  EXPECT_EQ(views[0].username, "Early");
  EXPECT_TRUE(views[0].active);
  EXPECT_EQ(views[0].skin_model, kvr_auth::SkinModel::Slim);
}

}  // namespace
}  // namespace kvr_desktop::testing
