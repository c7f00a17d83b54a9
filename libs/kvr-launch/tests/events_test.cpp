/*
 * Pins the exact JSON text that launch events, single statuses and status lists turn into. Whole
 * strings are compared, so key order, explicit nulls and Chinese text written without escapes all
 * count as part of the format. The last test parses the list text back into records, which ties
 * writing and reading together. No process is started here; the records are built by hand.
 */
#include "kvr/launch/events.hpp"

#include <gtest/gtest.h>

namespace kvr_launch {
namespace {

TEST(LaunchEvents, StatusKeepsEveryKeyInOrderWithNulls) {
  // Fields are filled by position. The three empty optionals must show up as null under their
  // keys, while the zero duration stays a number.
  LaunchStatus s{"game-1-0", "1.20.1", LaunchPhase::Preparing, "正在启动", std::nullopt, 0, std::nullopt, std::nullopt};
  EXPECT_EQ(launch_event_json_text(LaunchEvent{s}),
            R"({"kind":"status","sessionId":"game-1-0","versionId":"1.20.1","phase":"preparing","message":"正在启动",)"
            R"("exitCode":null,"durationMs":0,"javaPath":null,"javaMajor":null})");
  // The command result is the same object without "kind".
  EXPECT_EQ(launch_status_json_text(s),
            R"({"sessionId":"game-1-0","versionId":"1.20.1","phase":"preparing","message":"正在启动",)"
            R"("exitCode":null,"durationMs":0,"javaPath":null,"javaMajor":null})");
}

TEST(LaunchEvents, PhasesExitCodesAndLogLines) {
  // An access violation's code has its high bit set: written as the signed number.
  const auto code = static_cast<std::int32_t>(0xC0000005U);
  // As an unsigned number the code is 3221225477; less 2^32 that gives -1073741819, the value
  // expected under "exitCode".
  LaunchStatus s{"g", "v", LaunchPhase::Failed, "游戏异常退出（退出码 -1073741819）", code, 61234, "/usr/bin/java", 17};
  EXPECT_EQ(launch_status_json_text(s),
            R"({"sessionId":"g","versionId":"v","phase":"failed","message":"游戏异常退出（退出码 -1073741819）",)"
            R"("exitCode":-1073741819,"durationMs":61234,"javaPath":"/usr/bin/java","javaMajor":17})");
  // An empty line of output is still an event, with "text" present and empty.
  EXPECT_EQ(launch_event_json_text(LaunchEvent{LaunchLog{"g", "stderr", ""}}),
            R"({"kind":"log","sessionId":"g","stream":"stderr","text":""})");

  const std::pair<LaunchPhase, std::string_view> phases[] = {{LaunchPhase::Preparing, "preparing"},
                                                             {LaunchPhase::Running, "running"},
                                                             {LaunchPhase::Exited, "exited"},
                                                             {LaunchPhase::Failed, "failed"},
                                                             {LaunchPhase::Cancelled, "cancelled"}};
  for (const auto& [phase, name] : phases) {
    // Only the phase changes from round to round. The search text includes the closing quote, so a
    // longer name starting the same way would not match.
    s.phase = phase;
    EXPECT_NE(launch_status_json_text(s).find(R"("phase":")" + std::string(name) + "\""), std::string::npos) << name;
  }
  // The name for logs is capitalised, unlike the JSON name "cancelled".
  EXPECT_EQ(launch_phase_log_name(LaunchPhase::Cancelled), "Cancelled");
  EXPECT_EQ(launch_status_list_json_text({}), "[]");
}

// What the page receives reads back as the same record.
TEST(LaunchEvents, ListReadsBackAsTheRecords) {
  // Between them the two records give each optional field both a value and a null to carry through
  // the round trip.
  std::vector<LaunchStatus> list = {
      {"a", "x", LaunchPhase::Running, "游戏运行中", std::nullopt, 5, "/j", 21},
      {"b", "y", LaunchPhase::Cancelled, "游戏已关闭", 1, 7, std::nullopt, std::nullopt},
  };
  auto back = kvr_core::json::from_text<std::vector<LaunchStatus>>(launch_status_list_json_text(list));
  // Stops here on a parse error, because the next line dereferences the result.
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, list);
}

}  // namespace
}  // namespace kvr_launch
