/*
 * Checks two things: how filter text is parsed, and what the logger writes once it is set up. The
 * parsing tests call parse_log_filter directly and compare the results. The logger tests hand a
 * lambda to run_in_child with chosen values for KVR_LOG and NO_COLOR. The lambda calls
 * init_logging, emits events and may change the level, and the test then inspects the exit code
 * and the captured output.
 */
#include "kvr/core/logging.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child_process.hpp"

namespace {

using kvr_core::LogFilter;
using kvr_core::LogSeverity;
using kvr_test::EnvChanges;
using kvr_test::run_in_child;
using ::testing::HasSubstr;
using ::testing::Not;

// Counts how often a Counted value is formatted. The count is built up inside the child, so the
// test gets it back through the exit code and the printed text.
int g_formatted = 0;
struct Counted {};

}  // namespace

// The specialisation has to sit outside the unnamed namespace, because a template of namespace fmt
// cannot be specialised from in there.
template <>
struct fmt::formatter<Counted> : fmt::formatter<int> {
  auto format(const Counted&, format_context& ctx) const {
    // Incrementing first makes the printed number the ordinal of the call: the first formatting
    // prints 1, the second 2. The output therefore shows the order as well as the count.
    ++g_formatted;
    return fmt::formatter<int>::format(g_formatted, ctx);
  }
};

namespace {

// std::nullopt stands for an absent variable and "" for one that is present but empty; the tests
// below expect different results for the two. Both variables are listed each time, so the caller's
// own environment does not decide the outcome.
EnvChanges env_with(std::optional<std::string> kvr_log, std::optional<std::string> no_color = std::nullopt) {
  return {{"KVR_LOG", std::move(kvr_log)}, {"NO_COLOR", std::move(no_color)}};
}

// Level names ignore case and surrounding spaces, and one trailing comma is accepted. With target
// pairs only, the default level is Off. When a target is repeated the last pair wins, so
// "a=info,a=error" gives Error. One bad part rejects the whole text, as "warn,loud" shows.
TEST(LogFilterTest, ParsesLevelsAndTargets) {
  using S = LogSeverity;
  const struct {
    const char* text;
    std::optional<LogFilter> filter;
  } rows[] = {
      {"debug", LogFilter{S::Debug, {}}},
      {"WARN", LogFilter{S::Warn, {}}},
      {" info ", LogFilter{S::Info, {}}},
      {"off", LogFilter{S::Off, {}}},
      {"kvr_service=debug", LogFilter{S::Off, {{"kvr_service", S::Debug}}}},
      {"error,kvr_service::launch=trace,", LogFilter{S::Error, {{"kvr_service::launch", S::Trace}}}},
      {"a=info,a=error", LogFilter{S::Off, {{"a", S::Error}}}},
      {"", std::nullopt},
      {",", std::nullopt},
      {"verbose", std::nullopt},
      {"kvr_service=", std::nullopt},
      {"=debug", std::nullopt},
      {"kvr-service=debug", std::nullopt},
      {"kvr_service::=debug", std::nullopt},
      {"warn,loud", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(kvr_core::parse_log_filter(r.text), r.filter);
  }
}

// A target covers itself and whatever follows it after "::". "kvr_services" merely shares leading
// letters with "kvr_service", so it falls back to the default, Warn.
TEST(LogFilterTest, LongestTargetWinsOnModuleBoundaries) {
  const auto f = kvr_core::parse_log_filter("warn,kvr_service=debug,kvr_service::launch=error");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->severity_for("kvr_service"), LogSeverity::Debug);
  EXPECT_EQ(f->severity_for("kvr_service::paths"), LogSeverity::Debug);
  EXPECT_EQ(f->severity_for("kvr_service::launch"), LogSeverity::Error);
  EXPECT_EQ(f->severity_for("kvr_service::launch::monitor"), LogSeverity::Error);
  EXPECT_EQ(f->severity_for("kvr_services"), LogSeverity::Warn);
  EXPECT_EQ(f->severity_for("kvr_desktop"), LogSeverity::Warn);
  // The loosest level among warn, debug and error is Debug, even though it applies to one target
  // only.
  EXPECT_EQ(f->most_verbose(), LogSeverity::Debug);
}

// Emits one event per severity on `target`, each message naming its severity.
void emit_all(std::string_view tag, const char* target = "kvr_desktop") {
  KVR_ERROR(target, "{} error", tag);
  KVR_WARN(target, "{} warn", tag);
  KVR_INFO(target, "{} info", tag);
  KVR_DEBUG(target, "{} debug", tag);
  KVR_TRACE(target, "{} trace", tag);
}

// Warn is the threshold until apply_log_level is called. Each later call replaces the threshold
// for the events after it, whatever their target.
TEST(LoggingTest, SettingsLevelAppliesWithoutEnvironment) {
  const auto r = run_in_child(env_with(std::nullopt, "1"), [] {
    kvr_core::init_logging();
    KVR_INFO("kvr_desktop", "本次启动来自一次更新");
    emit_all("start");
    kvr_core::apply_log_level(LogSeverity::Info);
    KVR_INFO("kvr_desktop", "applied");
    kvr_core::apply_log_level(LogSeverity::Trace);
    emit_all("trace", "kvr_service::launch");
    kvr_core::apply_log_level(LogSeverity::Error);
    emit_all("quiet", "kvr_service::launch");
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  // An event dropped under the first threshold is not held back and written once the level becomes
  // Info.
  EXPECT_THAT(r.out, Not(HasSubstr("本次启动来自一次更新")));
  EXPECT_THAT(r.out, HasSubstr("start error"));
  EXPECT_THAT(r.out, HasSubstr("start warn"));
  EXPECT_THAT(r.out, Not(HasSubstr("start info")));
  EXPECT_THAT(r.out, HasSubstr("kvr_desktop: applied"));
  EXPECT_THAT(r.out, HasSubstr("trace trace"));
  EXPECT_THAT(r.out, HasSubstr("quiet error"));
  EXPECT_THAT(r.out, Not(HasSubstr("quiet warn")));
}

// With a valid KVR_LOG, apply_log_level has no effect: debug events still appear after Error was
// applied.
TEST(LoggingTest, EnvironmentFilterBeatsTheSettings) {
  const auto r = run_in_child(env_with("debug", "1"), [] {
    kvr_core::init_logging();
    emit_all("first");
    kvr_core::apply_log_level(LogSeverity::Error);
    emit_all("after");
    return 0;
  });
  EXPECT_THAT(r.out, HasSubstr("first debug"));
  EXPECT_THAT(r.out, Not(HasSubstr("first trace")));
  EXPECT_THAT(r.out, HasSubstr("after debug"));
}

// A KVR_LOG that is present but unusable, the empty string included, still shuts out the settings.
// The threshold stays at Warn even after Trace is applied.
TEST(LoggingTest, InvalidOrEmptyEnvironmentFilterMeansWarnForTheWholeRun) {
  for (const char* value : {"loud", "", "\xff\xfe", "kvr_service="}) {
    SCOPED_TRACE(value);
    const auto r = run_in_child(env_with(value, "1"), [] {
      kvr_core::init_logging();
      kvr_core::apply_log_level(LogSeverity::Trace);
      emit_all("run");
      return 0;
    });
    EXPECT_THAT(r.out, HasSubstr("run warn"));
    EXPECT_THAT(r.out, Not(HasSubstr("run info")));
  }
}

// The part without a target sets the level for targets that no pair matches, here Error for
// kvr_desktop. kvr_service::launch takes Debug from its parent module.
TEST(LoggingTest, TargetPairsSelectModules) {
  const auto r = run_in_child(env_with("error,kvr_service=debug", "1"), [] {
    kvr_core::init_logging();
    emit_all("svc", "kvr_service::launch");
    emit_all("desk", "kvr_desktop");
    return 0;
  });
  EXPECT_THAT(r.out, HasSubstr("kvr_service::launch: svc debug"));
  EXPECT_THAT(r.out, Not(HasSubstr("svc trace")));
  EXPECT_THAT(r.out, HasSubstr("desk error"));
  EXPECT_THAT(r.out, Not(HasSubstr("desk warn")));
}

TEST(LoggingTest, NoColorOnlyWhenNonEmpty) {
  const auto body = [] {
    kvr_core::init_logging();
    KVR_ERROR("kvr_desktop", "e");
    KVR_WARN("kvr_desktop", "w");
    return 0;
  };
  const auto coloured_unset = run_in_child(env_with(std::nullopt, std::nullopt), body);
  const auto coloured_empty = run_in_child(env_with(std::nullopt, ""), body);
  const auto plain = run_in_child(env_with(std::nullopt, "1"), body);
  EXPECT_THAT(coloured_unset.out, HasSubstr("\x1b["));
  EXPECT_THAT(coloured_empty.out, HasSubstr("\x1b["));
  EXPECT_THAT(plain.out, HasSubstr("kvr_desktop: w"));
  // Searching for the bare escape byte catches a colour sequence anywhere in the output, not just
  // around the severity.
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
}

TEST(LoggingTest, LineCarriesTimeSeverityTargetMessageAndFields) {
  const auto r = run_in_child(env_with("info", "1"), [] {
    kvr_core::init_logging();
    KVR_WARN("kvr_service::paths", "无法创建目录")
        .with("path", std::filesystem::path("/tmp/a \"b\""))
        .with("count", 3)
        .with("ok", false)
        .with("err", kvr_core::not_found_error("找不到文件", "x"));
    return 0;
  });
  // MatchesRegex must match the entire output, so this also proves that exactly one line was
  // written. The path is quoted with its inner quotes escaped, while the number, the boolean and
  // the error are written bare.
  EXPECT_THAT(r.out, ::testing::MatchesRegex(
                         "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z  WARN kvr_service::paths: "
                         "无法创建目录 path=\"/tmp/a \\\\\"b\\\\\"\" count=3 ok=false err=找不到文件：x\n"));
}

TEST(LoggingTest, FilteredOutEventIsNeverFormatted) {
  const auto r = run_in_child(env_with(std::nullopt, "1"), [] {
    g_formatted = 0;
    KVR_ERROR("kvr_desktop", "before set-up {}", Counted{});  // nothing is written before set-up
    kvr_core::init_logging();
    KVR_DEBUG("kvr_desktop", "hidden {}", Counted{}).with("n", Counted{});
    KVR_INFO("kvr_desktop", "hidden {}", Counted{});
    // The offset keeps an early formatting apart from the final count: one too early exits with
    // 11, whereas success exits with 2.
    if (g_formatted != 0) return 10 + g_formatted;
    // The message is formatted before the field, which gives "shown 1 n=2".
    KVR_WARN("kvr_desktop", "shown {}", Counted{}).with("n", Counted{});
    return g_formatted;
  });
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.out, HasSubstr("shown 1 n=2"));
  EXPECT_THAT(r.out, Not(HasSubstr("before set-up")));
}

}  // namespace
