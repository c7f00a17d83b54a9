// The update commands through the dispatcher, against a 127.0.0.1 update server.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "kvr/core/config_file.hpp"

namespace kvr_desktop::testing {
namespace {

using nlohmann::json;

// Compared as text, so key order, nulls and the 0.0 of fraction all count. A new or moved status
// field has to be changed here too.
const std::string kFreshStatus =
    R"({"phase":"idle","currentVersion":"0.1.0","latestVersion":null,"notes":null,"changelog":[],"title":null,)"
    R"("notesUrl":null,"critical":false,"belowMinSupported":false,"forced":false,"forceTitle":null,)"
    R"("forceNotes":null,"forceChangelog":[],"skippedVersion":null,"totalBytes":0,"doneBytes":0,"fraction":0.0,)"
    R"("speedBps":0,"etaSeconds":null,"error":null,"canAutoUpdate":true,"installDir":""})";

// A well-formed manifest, with 64 hex digits for each SHA-256. The check tests fail on its
// signature, so the archive address is never needed.
const std::string kManifest = R"({"schema":2,"version":"0.2.0","archive":{"url":"https://e.org/k.zip","sha256":")" +
                              std::string(64, 'a') + R"(","size":1},"exe":{"name":"kavrel","sha256":")" +
                              std::string(64, 'a') + R"(","size":1}})";

TEST(UpdateCommands, StatusAndSkipAnswerTheStatusInItsKeyOrder) {
  Harness h;
  auto status = h.call("update_status");
  ASSERT_TRUE(status && status->ok);
  EXPECT_EQ(status->json, kFreshStatus);

  // The version is trimmed before it is stored: 0.2.0 with a space on each side becomes plain
  // 0.2.0.
  auto skipped = h.ok("update_skip", {{"version", " 0.2.0 "}});
  EXPECT_EQ(skipped["skippedVersion"], "0.2.0");
  EXPECT_EQ(skipped["phase"], "idle");
  // Loads the settings afresh from disk, which shows that the skip was saved and not just kept in
  // memory.
  EXPECT_EQ(kvr_core::load_config({h.dir.path() / "data", h.dir.path() / "cache"})->update.skipped_version, "0.2.0");
  // Two spaces trim to nothing, which is refused as a missing version.
  auto blank = h.err("update_skip", {{"version", "  "}});
  EXPECT_EQ(blank["code"], "validation");
  EXPECT_EQ(blank["title"], "没有指定版本");
  EXPECT_TRUE(h.app->events.empty()) << "status and skip send no event";
}

TEST(UpdateCommands, CheckPublishesEachChangeAndAnswersTheFailure) {
  kvr_testing::TestServer server;
  // Only the manifest is served at first; nothing answers for update.json.sig, so the check stops
  // at the missing signature.
  server.answer("/update/update.json", 200, kManifest, "application/json");
  Harness h(server.base());

  auto e = h.err("update_check", {{"auto", true}});
  EXPECT_EQ(e["title"], "更新清单缺少签名");
  EXPECT_EQ(e["hint"], "本次更新已中止，请稍后重试");
  // One event per phase change: checking, then failed. The second carries the same error object
  // that the command answers.
  ASSERT_EQ(h.app->events.size(), 2u);
  EXPECT_EQ(h.app->events[0].first, "update://state");
  EXPECT_TRUE(h.app->payload_texts[0].starts_with(R"({"phase":"checking","currentVersion":"0.1.0",)"))
      << h.app->payload_texts[0];
  EXPECT_EQ(h.app->events[1].second["phase"], "failed");
  EXPECT_EQ(h.app->events[1].second["error"], e);

  // A signature made with any key but the build's own is refused.
  server.answer("/update/update.json.sig", 200, std::string(86, 'A') + "==\n");
  // The 86 letters and two padding signs are valid base64 for 64 bytes, so the signature has a
  // proper form and is refused when compared with the manifest.
  auto forged = h.err("update_check");
  EXPECT_EQ(forged["title"], "更新清单签名不匹配");
  EXPECT_EQ(h.ok("update_status")["phase"], "failed");

  // auto may be left out, as above, but when given it must be a boolean; text is refused.
  auto refused = h.call("update_check", {{"auto", "yes"}});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
}

TEST(UpdateCommands, DownloadApplyAndCancelBeforeAnyOfferChangeNothing) {
  Harness h;
  auto download = h.err("update_download");
  EXPECT_EQ(download["code"], "validation");
  EXPECT_EQ(download["title"], "还没有可用的更新");
  auto apply = h.err("update_apply");
  EXPECT_EQ(apply["title"], "更新还没准备好");
  EXPECT_EQ(apply["message"], "请先下载更新包");
  // Cancelling with nothing to cancel is no error: the command succeeds and answers false.
  auto cancel = h.call("update_cancel");
  ASSERT_TRUE(cancel && cancel->ok);
  EXPECT_EQ(cancel->json, "false");
  EXPECT_EQ(h.ok("update_status")["phase"], "idle");
  EXPECT_TRUE(h.app->events.empty()) << "nothing is published before an offer";
}

}  // namespace
}  // namespace kvr_desktop::testing
