// "skin_current" against a profile server on 127.0.0.1.
#include "accounts_test_support.hpp"
#include "kvr/auth/skin_cache.hpp"
#include "kvr/auth/skin_model.hpp"
#include "kvr/core/base64.hpp"
#include "kvr/net/http_client.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/service/current_skin.hpp"
#include "kvr/testing/http_server.hpp"
#include "kvr/testing/run_sync.hpp"

namespace kvr_test {
namespace {

using namespace kvr_service::accounts;
using kvr_auth::SkinModel;
using kvr_auth::SkinSource;

// The span views the caller's bytes as unsigned and copies nothing, so the text must outlive the
// call. A temporary such as png("skin") does, since it lives to the end of the full expression.
std::string b64(std::string_view bytes) {
  return kvr_core::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The length 8 is given because the signature is a fixed-size prefix, not text. What follows is
// the tag, not image data, so a body built here passes a signature check but is no decodable
// picture; the tag tells one body from another.
std::string png(std::string_view tag) { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(tag); }

// uuid parity 1: its own default is the slim image.
constexpr std::string_view kUuid = "0000000000000000000000000000000b";
// The route the tests serve the profile on, with a single slash before "sessionserver". A request
// that spells the path differently misses it.
const std::string kProfilePath = "/api/yggdrasil/sessionserver/session/minecraft/profile/" + std::string(kUuid);

// Gives each test its own server, store and clock, with one active authlib account "a" whose uuid
// is kUuid. No route is set up here, so a test has to add the replies it needs before it calls.
class CurrentSkinTest : public AccountsTest {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    store_ = open_store();
    auto a = authlib_account("a", "Alex");
    a.uuid = std::string(kUuid);
    // The doubled slash at the end is deliberate input: the first test then counts one hit on
    // kProfilePath, which holds just when the slashes were trimmed before the path was added.
    a.server_url = server_.url("/api/yggdrasil//");
    ASSERT_TRUE(store_account_and_activate(*store_, a));
    // A raw pointer into store_. A test that replaces store_ has to set this again, as the last
    // one does.
    access_.store = store_.get();
    access_.dirs = dirs_;
    access_.reactor = kvr_net::start_reactor().value();
    // Reads now_ at call time, so a test lets hours pass by adding to now_ instead of sleeping.
    access_.now_secs = [this] { return now_; };
  }

  // Builds the reply in two layers: an inner document with the image addresses, put in base64 as
  // the value of the "textures" property. "other" stands before it, so taking the first property
  // would fail. The text is joined without escaping, so paths must hold no quotes or backslashes.
  // Without a cape and with slim false, the inner document is
  // {"timestamp":1,"textures":{"SKIN":{"url":"..."}}}.
  std::string textures(const std::string& skin_path, std::optional<std::string> cape_path, bool slim) {
    std::string doc = R"({"timestamp":1,"textures":{"SKIN":{"url":")" + server_.url(skin_path) + "\"";
    if (slim) doc += R"(,"metadata":{"model":"slim"})";
    doc += "}";
    if (cape_path) doc += R"(,"CAPE":{"url":")" + server_.url(*cape_path) + "\"}";
    doc += "}}";
    return R"({"id":"x","name":"Alex","properties":[{"name":"other","value":"e30="},{"name":"textures","value":")" +
           b64(doc) + R"(","signature":"sig"}]})";
  }

  // Blocks until the coroutine has finished. Without an id the active account is meant, which is
  // why call() and call("a") must agree in the first test.
  kvr_auth::SkinView call(std::optional<std::string> id = std::nullopt) {
    return kvr_testing::run_sync(runtime_, current_skin(access_, std::move(id)));
  }

  // The view expected whenever the server's skin can't be had. Comparing with it checks the
  // source, model and images together.
  [[nodiscard]] kvr_auth::SkinView fallback() const { return kvr_auth::default_skin_png(kUuid, std::nullopt); }

  kvr_testing::TestServer server_;
  kvr_core::Runtime runtime_;
  std::unique_ptr<AccountStore> store_;
  // Points at store_ and holds a closure over this fixture. Being declared after store_, it is
  // destroyed first.
  SkinAccess access_;
  std::uint64_t now_ = 1'700'000'000;
};

TEST_F(CurrentSkinTest, FirstCallFillsBothCachesAndTheSecondAsksNothing) {
  server_.answer(kProfilePath, 200, textures("/t/skin.png", "/t/cape.png", true), "application/json");
  server_.answer("/t/skin.png", 200, png("skin"), "image/png");
  server_.answer("/t/cape.png", 200, png("cape"), "image/png");

  const auto first = call();
  EXPECT_EQ(first.source, SkinSource::Server);
  EXPECT_EQ(first.model, SkinModel::Slim);
  EXPECT_EQ(first.skin, b64(png("skin")));
  EXPECT_EQ(first.cape, b64(png("cape")));
  // One request each for the profile, the skin and the cape.
  EXPECT_EQ(server_.hit_count(), 3U);
  for (const auto& hit : server_.hits()) EXPECT_EQ(hit.user_agent, "KVR/0.1.0 (skin)");
  // One "/" before sessionserver, however the stored address ends.
  EXPECT_EQ(server_.hits_for(kProfilePath).size(), 1U);

  const auto index = kvr_auth::load_skin_index(dirs_, kUuid, now_);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->skin_url, server_.url("/t/skin.png"));
  EXPECT_EQ(index->model, "slim");
  EXPECT_EQ(index->fetched_at, now_);
  // The blob file is found by the image's URL and holds the raw bytes; base64 is applied to the
  // view alone.
  EXPECT_EQ(read_text(kvr_auth::skin_blob_path(dirs_, server_.url("/t/skin.png"))), png("skin"));

  EXPECT_EQ(call(), first);
  EXPECT_EQ(call("a"), first);
  EXPECT_EQ(server_.hit_count(), 3U);

  // Six hours on, the profile is asked again; the images stay cached.
  now_ += kvr_auth::kSkinIndexLifetimeSecs;
  // The clock moved by exactly the lifetime, so an index of that age already counts as expired.
  EXPECT_EQ(call(), first);
  EXPECT_EQ(server_.hit_count(), 4U);
}

TEST_F(CurrentSkinTest, NoProfileGivesTheDefaultAndAsksAgainNextTime) {
  int status = 404;
  server_.script(kProfilePath, [&status](int, const httplib::Request&, httplib::Response& res) {
    res.status = status;
    if (status == 404) res.set_content(R"({"error":"NotFound"})", "application/json");
  });
  for (int s : {404, 204}) {
    status = s;
    // Two calls must add two hits in each round, 0 to 2 and then 2 to 4: a missing profile is not
    // remembered, so a skin uploaded later shows at the next call.
    const std::size_t before = server_.hit_count();
    EXPECT_EQ(call(), fallback()) << s;
    EXPECT_EQ(call().source, SkinSource::OfflineDefault);
    EXPECT_EQ(server_.hit_count(), before + 2) << s;
    EXPECT_FALSE(kvr_auth::load_skin_index(dirs_, kUuid, now_));
  }
  EXPECT_EQ(fallback().model, SkinModel::Slim);  // the uuid's parity decides
}

TEST_F(CurrentSkinTest, ReplyFaultsFallBackSilently) {
  int variant = 0;
  server_.script(kProfilePath, [&](int, const httplib::Request&, httplib::Response& res) {
    switch (variant) {
      case 0: res.set_content(R"({"id":"x"})", "application/json"); break;
      case 1: res.set_content(R"({"properties":[{"name":"other","value":"e30="}]})", "application/json"); break;
      case 2: res.set_content(R"({"properties":[{"name":"textures","value":"%%%"}]})", "application/json"); break;
      case 3: res.set_content("<html>", "text/html"); break;
      default: res.status = 503;
    }
  });
  // The handler holds variant by reference, so the loop counter itself picks the reply. Values 0
  // to 3 have their own case and 4 reaches the default, a 503.
  for (variant = 0; variant < 5; ++variant) EXPECT_EQ(call(), fallback()) << variant;
  EXPECT_FALSE(std::filesystem::exists(dirs_.cache / "skin" / "index"));
}

TEST_F(CurrentSkinTest, ACapeFailureKeepsTheSkin) {
  server_.answer(kProfilePath, 200, textures("/t/skin.png", "/t/cape.png", false), "application/json");
  server_.answer("/t/skin.png", 200, png("skin"), "image/png");
  server_.answer("/t/cape.png", 500, "no", "text/plain");
  const auto view = call();
  EXPECT_EQ(view.source, SkinSource::Server);
  EXPECT_EQ(view.model, SkinModel::Default);
  EXPECT_EQ(view.skin, b64(png("skin")));
  EXPECT_FALSE(view.cape);
  EXPECT_FALSE(std::filesystem::exists(kvr_auth::skin_blob_path(dirs_, server_.url("/t/cape.png"))));
}

TEST_F(CurrentSkinTest, ImagesThatAreNotTakenAreNotCached) {
  int skin_requests = 0;
  std::string skin_body = "not a png";
  server_.answer(kProfilePath, 200, textures("/t/skin.png", std::nullopt, false), "application/json");
  server_.script("/t/skin.png", [&](int n, const httplib::Request&, httplib::Response& res) {
    // n counts this route's requests from zero, so n + 1 is the number received so far.
    skin_requests = n + 1;
    res.set_content(skin_body, "image/png");
  });
  const auto blob = kvr_auth::skin_blob_path(dirs_, server_.url("/t/skin.png"));

  EXPECT_EQ(call(), fallback());  // no PNG signature
  skin_body = "";
  EXPECT_EQ(call(), fallback());  // empty
  // Eight signature bytes plus kMaxTextureBytes exceed the limit by eight. The signature is right
  // this time, so the size alone is the reason to refuse.
  skin_body = png(std::string(kMaxTextureBytes, 'x'));
  EXPECT_EQ(call(), fallback());  // over the limit
  EXPECT_FALSE(std::filesystem::exists(blob));
  EXPECT_EQ(skin_requests, 3);
  // The index was written by the first call: the profile was asked once.
  EXPECT_EQ(server_.hits_for(kProfilePath).size(), 1U);

  skin_body = png("finally");
  EXPECT_EQ(call().skin, b64(png("finally")));
  EXPECT_EQ(read_text(blob), png("finally"));
  // A cached file that is no image (left by anything else) is fetched again.
  write_text(blob, "");
  EXPECT_EQ(call().skin, b64(png("finally")));
  // Three refused bodies, one accepted, and one more after the cached file was emptied.
  EXPECT_EQ(skin_requests, 5);
}

TEST_F(CurrentSkinTest, TexturesOffTheWebAndProfilesWithoutASkin) {
  // A cape but no skin: the default, and an index with no skin URL.
  server_.answer(kProfilePath, 200,
                 R"({"properties":[{"name":"textures","value":")" +
                     b64(R"({"textures":{"CAPE":{"url":")" + server_.url("/t/cape.png") + R"("}}})") + R"("}]})",
                 "application/json");
  EXPECT_EQ(call(), fallback());
  auto index = kvr_auth::load_skin_index(dirs_, kUuid, now_);
  ASSERT_TRUE(index);
  EXPECT_FALSE(index->skin_url);
  EXPECT_EQ(index->cape_url, server_.url("/t/cape.png"));
  // The cape's address is kept in the index, yet without a skin it is not fetched.
  EXPECT_EQ(server_.hits_for("/t/cape.png").size(), 0U);

  // A texture URL that is not http(s) is never opened.
  const std::string local = (root_ / "secret.png").string();
  // The file exists and has a PNG signature, so the fallback below can't be blamed on a missing or
  // malformed image.
  write_text(local, png("local"));
  // Stamped with now_, the index is fresh and its URL is used without asking the profile again.
  kvr_auth::save_skin_index(dirs_, kUuid, kvr_auth::SkinIndex{"file://" + local, std::nullopt, "default", now_});
  EXPECT_EQ(call(), fallback());
}

TEST_F(CurrentSkinTest, AccountsWithoutAServerSkin) {
  // No account chosen: the wide default.
  const auto wide = kvr_auth::default_skin_png(std::nullopt, std::nullopt);
  EXPECT_EQ(call("no-such-id"), wide);
  EXPECT_EQ(wide.model, SkinModel::Default);

  auto steve = add_offline_account(*store_, "Steve");
  ASSERT_TRUE(steve);
  EXPECT_EQ(call(), kvr_auth::default_skin_png(steve->uuid, std::nullopt));
  // A model chosen for the account overrides the one its uuid would give.
  ASSERT_TRUE(set_account_skin_model(*store_, steve->id, SkinModel::Slim));
  EXPECT_EQ(call().model, SkinModel::Slim);
  EXPECT_EQ(call(steve->id).source, SkinSource::OfflineDefault);

  // An authlib account without a server address, or on a plain-http server elsewhere.
  auto bare = authlib_account("b", "Bea");
  bare.uuid = std::string(kUuid);
  bare.server_url.reset();
  ASSERT_TRUE(store_account_and_activate(*store_, bare));
  EXPECT_EQ(call(), fallback());
  bare.server_url = "http://skins.example/api";
  ASSERT_TRUE(store_account_and_activate(*store_, bare));
  EXPECT_EQ(call(), fallback());
  // Covers the whole test so far: none of these accounts sent a request to the test server.
  EXPECT_EQ(server_.hit_count(), 0U);

  // The file names an active id but lists no account, so the lookup ends at the wide default
  // again. The store is reopened to read it.
  write_text(accounts_path(), "active_id = \"x\"\n");
  store_ = open_store();
  access_.store = store_.get();
  EXPECT_EQ(call(), wide);
}

}  // namespace
}  // namespace kvr_test
