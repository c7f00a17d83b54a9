/*
 * Checks the registry of download tasks and the rules that turn counters and errors into a task's
 * visible state. Tasks are registered with a stop source and a snapshot. The registry then answers
 * queries from its stored snapshots, signals cancellation through the stop source and prunes
 * finished entries. finish_task_and_notify ties the two together by updating the stored snapshot
 * first and passing the same value to a sink.
 */
#include <gtest/gtest.h>

#include <set>

#include "kvr/download/task.hpp"

namespace kvr_download {
namespace {

// The version becomes "v-" plus the id, which the lookup by version relies on. The start time is
// given by the caller, because list order and pruning both depend on it.
TaskProgress task(std::string id, TaskPhase phase, std::uint64_t started) {
  auto t = new_task_progress(id, "v-" + id, 1, 10);
  t.phase = phase;
  t.started_at_ms = started;
  return t;
}

TEST(TaskRegistry, EmptyRegistryAnswersNothing) {
  TaskRegistry registry;
  EXPECT_TRUE(registry.list().empty());
  EXPECT_FALSE(registry.cancel("x"));
  EXPECT_FALSE(registry.forget("x"));
  EXPECT_EQ(task_list_json_text(registry.list()), "[]");
}

TEST(TaskRegistry, PruningRemovesOnlyTheOldestFinished) {
  TaskRegistry registry;
  for (int i = 0; i < 20; ++i) {
    auto phase = (i == 5 || i == 9 || i == 13) ? TaskPhase::Done : TaskPhase::Running;
    // Task 9 is the oldest finished one.
    std::uint64_t started = i == 9 ? 1 : 100 + i;
    registry.register_task("t" + std::to_string(i), std::stop_source{}, task("t" + std::to_string(i), phase, started));
  }
  registry.register_task("new", std::stop_source{}, task("new", TaskPhase::Running, 500));
  // The 21st entry pushes out a single finished task, which brings the registry back to 20.
  EXPECT_EQ(registry.size(), 20u);
  EXPECT_FALSE(registry.get_task_snapshot("t9"));
  EXPECT_TRUE(registry.get_task_snapshot("t5"));
  EXPECT_TRUE(registry.get_task_snapshot("t13"));
}

TEST(TaskRegistry, RunningTasksAreNeverPruned) {
  TaskRegistry registry;
  for (int i = 0; i < 25; ++i)
    registry.register_task("t" + std::to_string(i), std::stop_source{}, task("t" + std::to_string(i), TaskPhase::Running, i));
  registry.register_task("x", std::stop_source{}, task("x", TaskPhase::Running, 99));
  // The limit of 20 gives way when no entry has finished, because dropping a running task would
  // make it impossible to cancel or look up.
  EXPECT_EQ(registry.size(), 26u);
}

TEST(TaskRegistry, ReRegisteringReplacesWithoutCancelling) {
  TaskRegistry registry;
  std::stop_source old_token;
  registry.register_task("a", old_token, task("a", TaskPhase::Running, 1));
  registry.register_task("a", std::stop_source{}, task("a", TaskPhase::Running, 2));
  EXPECT_EQ(registry.size(), 1u);
  // Copies of a stop_source share one state, so a stop requested through the registry's copy would
  // be visible here.
  EXPECT_FALSE(old_token.stop_requested());
  EXPECT_EQ(registry.get_task_snapshot("a")->started_at_ms, 2u);
}

TEST(TaskRegistry, CancelForgetAndUpdateFollowThePhase) {
  TaskRegistry registry;
  std::stop_source running_token, done_token;
  registry.register_task("run", running_token, task("run", TaskPhase::Running, 1));
  registry.register_task("done", done_token, task("done", TaskPhase::Done, 2));

  // A finished task refuses the request and its token stays untouched.
  EXPECT_FALSE(registry.cancel("done"));
  EXPECT_FALSE(done_token.stop_requested());
  EXPECT_TRUE(registry.cancel("run"));
  EXPECT_TRUE(running_token.stop_requested());
  // Cancelling just asks for a stop. The phase changes later, when the work itself ends and
  // reports it.
  EXPECT_EQ(registry.get_task_snapshot("run")->phase, TaskPhase::Running);

  EXPECT_FALSE(registry.forget("run"));
  EXPECT_TRUE(registry.get_task_snapshot("run"));
  EXPECT_TRUE(registry.forget("done"));
  // A late update for a forgotten task is dropped and does not bring the entry back.
  registry.update_task_snapshot(task("done", TaskPhase::Failed, 3));
  EXPECT_FALSE(registry.get_task_snapshot("done"));
}

TEST(TaskRegistry, ListsNewestFirstAndFindsRunningByVersion) {
  TaskRegistry registry;
  registry.register_task("a", std::stop_source{}, task("a", TaskPhase::Running, 5));
  registry.register_task("b", std::stop_source{}, task("b", TaskPhase::Done, 9));
  registry.register_task("c", std::stop_source{}, task("c", TaskPhase::Running, 7));
  auto list = registry.list();
  // The expected order follows the start times 9, 7 and 5, which differs from the order of
  // registration.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].task_id, "b");
  EXPECT_EQ(list[1].task_id, "c");
  EXPECT_EQ(list[2].task_id, "a");
  EXPECT_EQ(registry.find_active_task_for_target("v-a")->task_id, "a");
  EXPECT_FALSE(registry.find_active_task_for_target("v-b"));  // finished
  // The version is compared exactly, including upper and lower case.
  EXPECT_FALSE(registry.find_active_task_for_target("V-A"));
}

TEST(TaskProgressRules, FractionFollowsTheCounterTotals) {
  struct Case {
    std::uint64_t stored_total, total, done, files, finished;
    float fraction;
    std::uint64_t total_after;
  };
  // In the last row the fraction uses the counter's own total, 300 of 600, while the larger stored
  // total of 900 is kept. In the row above it, a stored total of 0 is raised to 100.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0.0f, 0},        // nothing at all
      {0, 0, 0, 3, 3, 1.0f, 0},        // zero bytes, every file ended
      {0, 0, 0, 3, 2, 0.0f, 0},        // zero bytes, files still running
      {0, 100, 150, 1, 0, 1.0f, 100},  // done above total is capped
      {900, 600, 300, 1, 0, 0.5f, 900},
  };
  for (const auto& c : cases) {
    TaskProgress p;
    p.total_bytes = c.stored_total;
    apply_progress_to_task(p, {c.total, c.done, c.files, c.finished, 1, 2, 3});
    // Exact comparison works because 0, 0.5 and 1 have exact float values.
    EXPECT_EQ(p.fraction, c.fraction);
    EXPECT_EQ(p.total_bytes, c.total_after);
    // The cap applies to the fraction alone; 150 done of 100 is still shown as 150.
    EXPECT_EQ(p.done_bytes, c.done);
    EXPECT_EQ(p.downloaded, 1u);
    EXPECT_EQ(p.skipped, 2u);
    EXPECT_EQ(p.failed, 3u);
  }
}

TEST(TaskProgressRules, FinishPublishesStoredSnapshot) {
  TaskRegistry registry;
  auto t = task("a", TaskPhase::Running, 1);
  t.speed_bps = 5000;
  t.eta_seconds = 4;
  registry.register_task("a", std::stop_source{}, t);
  std::vector<TaskProgress> seen;
  ProgressSink sink = [&](TaskProgress p) {
    // The snapshot must already be stored when the sink runs, so a listener that queries the
    // registry sees the same state. This also means the sink may call back into the registry.
    EXPECT_EQ(registry.get_task_snapshot(p.task_id), p);
    seen.push_back(std::move(p));
  };
  finish_task_and_notify(registry, "a", kvr_core::app_error_with_code(kvr_core::ErrorCode::Io, "标题", ""), sink);
  finish_task_and_notify(registry, "missing", kvr_core::cancelled_error(), sink);
  // The unknown id produced no notification.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].phase, TaskPhase::Failed);
  EXPECT_EQ(seen[0].message, "标题");
  // Speed and remaining time describe a running transfer, so finishing clears both. The error's
  // title has become the message.
  EXPECT_EQ(seen[0].speed_bps, 0u);
  EXPECT_FALSE(seen[0].eta_seconds);

  registry.register_task("b", std::stop_source{}, task("b", TaskPhase::Running, 1));
  finish_task_and_notify(registry, "b", kvr_core::cancelled_error(), sink);
  // A cancellation error leads to its own phase, while other errors such as the Io one above lead
  // to Failed.
  EXPECT_EQ(seen.back().phase, TaskPhase::Cancelled);
  EXPECT_EQ(seen.back().message, "操作被取消");
}

TEST(TaskProgressRules, IdsCountUpWithinOneRun) {
  auto a = new_task_id();
  auto b = new_task_id();
  EXPECT_TRUE(a.starts_with("dl-"));
  // Takes the number after the last dash, so the middle part of the id can have any form.
  auto seq = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
  EXPECT_EQ(seq(b), seq(a) + 1);
}

TEST(TaskProgressRules, JsonTextHasEveryKeyInOrder) {
  auto t = new_task_progress("dl-1-0", "1.20.1", 2, 300);
  t.started_at_ms = 42;
  // Compares the full text, so key order and the null for each unset optional field are part of
  // the contract. A whole fraction is written as 0.0.
  EXPECT_EQ(task_progress_json_text(t),
            R"({"taskId":"dl-1-0","versionId":"1.20.1","title":null,"parentId":null,"target":null,"phase":"running",)"
            R"("totalFiles":2,"finishedFiles":0,"totalBytes":300,"doneBytes":0,"fraction":0.0,"speedBps":0,)"
            R"("etaSeconds":null,"downloaded":0,"skipped":0,"failed":0,"failures":[],"message":null,"startedAtMs":42})");
  // 0.1f widened to double would print as 0.10000000149, so this checks that the short float form
  // is written.
  t.fraction = 0.1f;
  t.eta_seconds = 7;
  // The quote inside the first entry must come out escaped, or the text would no longer be valid
  // JSON.
  t.failures = {"a\"b", "c"};
  t.message = "完成";
  t.phase = TaskPhase::Cancelled;
  auto text = task_progress_json_text(t);
  EXPECT_NE(text.find(R"("fraction":0.1,)"), std::string::npos);
  EXPECT_NE(text.find(R"("etaSeconds":7,)"), std::string::npos);
  EXPECT_NE(text.find(R"("failures":["a\"b","c"])"), std::string::npos);
  EXPECT_NE(text.find(R"("phase":"cancelled")"), std::string::npos);
  EXPECT_NE(text.find(R"("message":"完成")"), std::string::npos);
}

}  // namespace
}  // namespace kvr_download
