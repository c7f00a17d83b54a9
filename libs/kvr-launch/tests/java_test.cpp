// Java detection in a sandbox of fake installations, with the real JDK beside them.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <string>

#include <gtest/gtest.h>

#include "kvr/core/runtime.hpp"
#include "kvr/launch/java.hpp"
#include "kvr/testing/log_capture.hpp"
#include "kvr/testing/run_sync.hpp"
#include "launch_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvr_launch::JavaInstallation;
using kvr_launch::JavaSearchEnvironment;
using kvr_launch_testing::TempDir;
using kvr_launch_testing::write_fake_java;
using kvr_launch_testing::write_program;

// The tests that use this path need a JDK 17 installed exactly here.
const fs::path kRealJdk = "/usr/lib/jvm/java-17-openjdk-amd64";

TEST(JavaVersionText, QuotedVersionAndMajor) {
  struct Case {
    std::string_view output;
    std::optional<std::pair<std::string, std::uint32_t>> expected;
  };
  // A leading "1." is dropped before the major is read: "1.8.0_392" gives 8 and "1.10.0" gives 10,
  // while "1" alone stays 1 and "1." leaves nothing to read. Digits are taken up to the first
  // other character, so "21-ea" gives 21, but a sign or a dot in front is refused. The major must
  // fit 32 bits: 4294967295 passes and 4294967296 does not. A missing closing quote is tolerated.
  const Case cases[] = {
      {R"(openjdk version "1.8.0_392")", std::pair{"1.8.0_392", 8U}},
      {R"(openjdk version "17.0.2" 2022-01-18)", std::pair{"17.0.2", 17U}},
      {R"(java version "21" 2023-09-19 LTS)", std::pair{"21", 21U}},
      {R"(openjdk version " 11.0.21 ")", std::pair{"11.0.21", 11U}},
      {R"(openjdk version "21-ea")", std::pair{"21-ea", 21U}},
      {R"(x "1.10.0")", std::pair{"1.10.0", 10U}},
      {R"(x "1")", std::pair{"1", 1U}},
      {R"(x "17.0.2)", std::pair{"17.0.2", 17U}},
      {R"(x "1.")", std::nullopt},
      {R"(x "")", std::nullopt},
      {R"(x "   ")", std::nullopt},
      {R"(x "+17")", std::nullopt},
      {R"(x ".17")", std::nullopt},
      {R"(x "abc")", std::nullopt},
      {R"(x "4294967296")", std::nullopt},
      {R"(x "4294967295.1")", std::pair{"4294967295.1", 4294967295U}},
      {"no quotes at all", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kvr_launch::parse_java_version_output(c.output), c.expected) << c.output;
}

TEST(JavaOrder, SortPickAndPathParts) {
  std::vector<JavaInstallation> list{
      {"/opt/Java-8/jdk/bin/java", "1.8.0", 8}, {"/opt/b/bin/java", "17.0.1", 17}, {"/opt/Java/jdk/bin/java", "1.8.0", 8},
      {"/opt/a/bin/java", "17.0.2", 17},       {"/opt/z/bin/java", "21", 21},
  };
  // Majors come out in descending order: 21, 17, 17, 8, 8. The two Java 8 entries have equal
  // versions, so their paths decide. As plain text "/opt/Java-8" would sort before "/opt/Java/",
  // because "-" is a smaller character than "/".
  kvr_launch::sort_java_installations(list);
  std::vector<std::string> order;
  for (const auto& j : list) order.push_back(j.path.string());
  // Parts compare one by one: "Java" is a leading part of "Java-8", so it comes first.
  EXPECT_EQ(order, (std::vector<std::string>{"/opt/z/bin/java", "/opt/a/bin/java", "/opt/b/bin/java",
                                             "/opt/Java/jdk/bin/java", "/opt/Java-8/jdk/bin/java"}));
  // The requirement is a minimum and an optional maximum. An exact 17 is preferred to the 21 at
  // the front of the list; with a minimum of 18 the 21 is taken. The result points into the list,
  // so the indexes here refer to the sorted order and the list must not change while the pointer
  // is in use.
  EXPECT_EQ(kvr_launch::pick_java_for_requirement(list, {17, std::nullopt}), &list[1]);
  EXPECT_EQ(kvr_launch::pick_java_for_requirement(list, {8, 8}), &list[3]);
  EXPECT_EQ(kvr_launch::pick_java_for_requirement(list, {18, std::nullopt}), &list[0]);
  EXPECT_EQ(kvr_launch::pick_java_for_requirement(list, {16, 16}), nullptr);
  // A maximum below the minimum matches nothing.
  EXPECT_EQ(kvr_launch::pick_java_for_requirement(list, {17, 16}), nullptr);
  EXPECT_EQ(kvr_launch::pick_java_for_requirement({}, {8, std::nullopt}), nullptr);

  // The key collapses repeated slashes and drops the last one; a relative path stays relative.
  EXPECT_EQ(kvr_launch::java_path_key("/a//b/"), "/a/b");
  EXPECT_EQ(kvr_launch::java_path_key("a/b"), "a/b");
  EXPECT_TRUE(kvr_launch::java_path_within("/data/java/gamma/bin/java", "/data/java/gamma/"));
  EXPECT_TRUE(kvr_launch::java_path_within("/data//java/gamma/bin/java", "/data/java/gamma"));
  // Whole path parts are compared, so "gamma-2" is not inside "gamma" although its text begins the
  // same way.
  EXPECT_FALSE(kvr_launch::java_path_within("/data/java/gamma-2/bin/java", "/data/java/gamma"));
  EXPECT_FALSE(kvr_launch::java_path_within("/data/java", "/data/java/gamma"));
}

// Gives each test a search environment that points into a temporary folder, so the Java
// installations of the machine are found only where a test names them. The helpers read env at the
// time of the call, so a test may change it between calls.
class JavaSandbox : public ::testing::Test {
 protected:
  TempDir temp;
  kvr_core::Runtime runtime{{.task_threads = 2, .blocking_threads = 2}};
  JavaSearchEnvironment env;

  void SetUp() override {
    env.home = temp / "home";
    env.data_home = temp / "home/.local/share";
    env.system_roots = {temp / "usr/lib/jvm", temp / "opt"};
  }
  // Lists paths that could be a Java program. Nothing has to exist at them, which lets the tests
  // below work with bare folders.
  std::vector<fs::path> collect(std::vector<fs::path> extra = {}) const {
    return kvr_launch::collect_java_candidates(env, extra);
  }
  std::optional<JavaInstallation> probe(const fs::path& java, std::chrono::milliseconds timeout = 5000ms) {
    return kvr_testing::run_sync(runtime, kvr_launch::probe_java(java, {timeout}));
  }
  std::vector<JavaInstallation> detect(std::vector<fs::path> extra = {}, std::size_t parallel = 0) {
    kvr_launch::JavaDetectOptions options{env, {}, parallel};
    return kvr_testing::run_sync(runtime,
                                 kvr_launch::detect_java_installations(runtime.blocking_pool(), std::move(extra), options));
  }
};

TEST_F(JavaSandbox, CandidatesFromTheEnvironmentInOrder) {
  // The entry holds four parts: a quoted path with a space after it, a relative path, a blank and
  // a plain path. Quotes and padding are removed; the relative and blank parts are dropped.
  env.java_home = "\"" + (temp / "jdk-17").string() + "\" :relative/jdk: :" + (temp / "jdk-21").string();
  env.jdk_home = (temp / "jdk-home").string();
  env.path = (temp / "bin").string() + ":relative/bin::" + (temp / "usr/bin").string();
  // JDK_HOME goes before JAVA_HOME and PATH comes last. A home folder yields both bin/java and
  // java, a PATH folder only java. The scan roots have not been created, so they add nothing to
  // this list.
  const std::vector<fs::path> expected{
      temp / "jdk-home/bin/java", temp / "jdk-home/java", temp / "jdk-17/bin/java", temp / "jdk-17/java",
      temp / "jdk-21/bin/java",   temp / "jdk-21/java",   temp / "bin/java",        temp / "usr/bin/java",
  };
  EXPECT_EQ(collect(), expected);
}

TEST_F(JavaSandbox, ScanDepthLinksAndSkippedFolders) {
  const fs::path jvm = temp / "usr/lib/jvm";
  // Five levels, one more than the scan goes down, so that both sides of the limit can be checked.
  fs::create_directories(jvm / "a/b/c/d/e");
  fs::create_directories(jvm / "System32/jdk");
  fs::create_directories(temp / "elsewhere/hidden-jdk");
  // A link met during the scan is neither a candidate nor entered, unlike a root that is a link.
  fs::create_directory_symlink(temp / "elsewhere", jvm / "linked");
  // The extra root is itself a link: it is scanned through it.
  fs::create_directories(temp / "real-managed/gamma");
  fs::create_directory_symlink(temp / "real-managed", temp / "managed");
  fs::create_directories(env.data_home.value() / "PrismLauncher/java/java-17");

  const auto candidates = collect({temp / "managed"});
  const auto has = [&](const fs::path& p) { return std::ranges::find(candidates, p) != candidates.end(); };
  EXPECT_TRUE(has(jvm / "bin/java"));
  EXPECT_TRUE(has(jvm / "a/b/c/d/bin/java"));     // four levels below the root
  EXPECT_FALSE(has(jvm / "a/b/c/d/e/bin/java"));  // five
  EXPECT_FALSE(has(jvm / "linked/bin/java"));
  EXPECT_FALSE(has(jvm / "linked/hidden-jdk/bin/java"));
  EXPECT_FALSE(has(jvm / "System32/bin/java"));
  EXPECT_FALSE(has(jvm / "System32/jdk/bin/java"));
  EXPECT_TRUE(has(temp / "managed/gamma/bin/java"));
  EXPECT_TRUE(has(env.data_home.value() / "PrismLauncher/java/java-17/bin/java"));
  // Roots that do not exist add nothing.
  EXPECT_FALSE(has(temp / "opt/bin/java"));
  EXPECT_FALSE(has(env.home.value() / ".jdks/bin/java"));

  // A root inside an ignored folder yields nothing at all.
  env = {};
  // The environment was emptied just before, so the skipped folder name alone accounts for the
  // empty result.
  env.system_roots = {jvm / "System32"};
  EXPECT_TRUE(collect().empty());
}

TEST_F(JavaSandbox, ProbesOfRealAndFakePrograms) {
  auto real = probe(kRealJdk / "bin/java");
  ASSERT_TRUE(real);
  EXPECT_EQ(real->major, 17U);
  EXPECT_TRUE(real->version.starts_with("17.")) << real->version;
  EXPECT_EQ(real->path, kRealJdk / "bin/java");

  // The exit code is ignored: a program that prints a version and then fails with 3 still counts.
  write_program(temp / "failing/java", "echo 'java version \"1.8.0_392\"' >&2\nexit 3\n");
  EXPECT_EQ(probe(temp / "failing/java"), (JavaInstallation{temp / "failing/java", "1.8.0_392", 8}));
  // Both streams carry a quoted version here; the one on stderr wins, giving 21 and not 99.
  write_program(temp / "both/java", "echo 'shown \"99.0\"'\necho 'openjdk version \"21.0.1\"' >&2\n");
  EXPECT_EQ(probe(temp / "both/java")->major, 21U);
  write_program(temp / "silent/java", "exit 0\n");
  EXPECT_EQ(probe(temp / "silent/java"), std::nullopt);
  kvr_launch_testing::write_file(temp / "not-runnable/java", "plain text");

  // Capturing starts only now, so that the count covers just the two programs that cannot be
  // started, one absent and one not executable.
  kvr_testing::LogCapture log;
  EXPECT_EQ(probe(temp / "absent/java"), std::nullopt);
  EXPECT_EQ(probe(temp / "not-runnable/java"), std::nullopt);
  EXPECT_EQ(kvr_testing::count_of(log.take(), "Java 探测失败"), 2U);
}

// Reads the state from Linux's /proc; a missing file means the process is gone. In "42 (sleep) S
// 1" the state is two characters after the last ")". The search runs from the end because the
// command name may itself contain parentheses.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state follows the command name in parentheses; a zombie has ended.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST_F(JavaSandbox, AProbeThatHangsIsKilledWithItsChildrenAndReaped) {
  const fs::path java = temp / "hang/java";
  // The script records two ids: $! is the background child and $$ the shell itself. exec then
  // replaces the shell under the same id, so "self" still names the process being probed. The
  // version is printed before the hang, which shows that output alone is not enough without an
  // exit in time.
  write_program(java, "sleep 300 &\necho $! > '" + (temp / "child").string() + "'\necho $$ > '" +
                          (temp / "self").string() + "'\necho 'openjdk version \"17.0.1\"' >&2\nexec sleep 300\n");
  kvr_testing::LogCapture log;
  const auto started = std::chrono::steady_clock::now();
  // The default deadline: a program that has not finished after 5 s gives nothing.
  EXPECT_EQ(kvr_testing::run_sync(runtime, kvr_launch::probe_java(java)), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 60s);  // the program alone would take 300 s
  EXPECT_EQ(kvr_testing::count_of(log.take(), "Java 探测超时"), 1U);

  const pid_t self = std::stoi(kvr_launch_testing::read_file(temp / "self"));
  const pid_t child = std::stoi(kvr_launch_testing::read_file(temp / "child"));
  // Reaped: the process id is free again, not a zombie waiting for us.
  EXPECT_EQ(::kill(self, 0), -1);
  // Signal 0 delivers nothing and only asks whether the id exists. A zombie would still make kill
  // return 0, so ESRCH shows that it was reaped.
  EXPECT_EQ(errno, ESRCH);
  // The group was sent SIGKILL; on a busy machine its other member may take a moment to die.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (running(child) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // The child was started by the script and not by this process, which cannot reap it; that is why
  // running() counts a zombie as ended.
  EXPECT_FALSE(running(child));
}

TEST_F(JavaSandbox, DetectionDeduplicatesSortsAndLimitsProbes) {
  const fs::path jvm = temp / "usr/lib/jvm";
  write_fake_java(jvm / "fake-21/bin/java", "21.0.3");
  write_fake_java(jvm / "fake-8/bin/java", "1.8.0_402");
  write_fake_java(jvm / "fake-11/bin/java", "11.0.22");
  write_fake_java(env.home.value() / ".jdks/corretto-17/bin/java", "17.0.10");
  write_fake_java(env.data_home.value() / ".minecraft/runtime/java-runtime-delta/bin/java", "21.0.3");
  // The real JDK three times over: by JAVA_HOME, through a link on PATH, and through a link to
  // its folder (not descended) in a scan root.
  env.java_home = kRealJdk.string();
  fs::create_directories(temp / "bin");
  fs::create_symlink(kRealJdk / "bin/java", temp / "bin/java");
  fs::create_directory_symlink(kRealJdk, jvm / "default-java");
  env.path = (temp / "bin").string();
  // The same fake reached twice, under two spellings of one path.
  write_fake_java(temp / "opt/managed/java-runtime-gamma/bin/java", "17.0.8");
  // The doubled and trailing slashes are deliberate: the same folder is also reached from the root
  // temp/opt, and both routes must end in one entry.
  const std::vector<fs::path> extra{temp / "opt//managed/"};

  const auto found = detect(extra);
  std::vector<std::pair<std::string, std::uint32_t>> got;
  for (const auto& j : found) got.emplace_back(j.path.string(), j.major);
  // Six fakes and the real JDK, each once, with the JDK under its JAVA_HOME path and not under a
  // link. Equal majors are in path order: the Java 17 below home comes before the one below opt.
  const std::vector<std::pair<std::string, std::uint32_t>> expected{
      {(env.data_home.value() / ".minecraft/runtime/java-runtime-delta/bin/java").string(), 21},
      {(jvm / "fake-21/bin/java").string(), 21},
      {(env.home.value() / ".jdks/corretto-17/bin/java").string(), 17},
      {(temp / "opt/managed/java-runtime-gamma/bin/java").string(), 17},
      {(kRealJdk / "bin/java").string(), 17},
      {(jvm / "fake-11/bin/java").string(), 11},
      {(jvm / "fake-8/bin/java").string(), 8},
  };
  EXPECT_EQ(got, expected);

  // One probe at a time: none of them finds another one running.
  const fs::path lock = temp / "lock";
  const fs::path overlap = temp / "overlap";
  env = {};
  env.system_roots = {temp / "serial"};
  for (int i = 0; i < 4; ++i) {
    // mkdir either creates the folder or fails if it exists, in one step, so it serves as a lock.
    // A probe that finds it taken leaves the overlap file behind; the short sleep gives a second
    // probe time to run into the first.
    write_program(temp / ("serial/j" + std::to_string(i) + "/bin/java"),
                  "mkdir '" + lock.string() + "' 2>/dev/null || touch '" + overlap.string() + "'\n" +
                      "sleep 0.1\nrmdir '" + lock.string() + "'\necho '\"17.0." + std::to_string(i) + "\"' >&2\n");
  }
  // All four must still be found, so the limit makes probes wait and does not drop any.
  EXPECT_EQ(detect({}, 1).size(), 4U);
  EXPECT_FALSE(fs::exists(overlap));
}

TEST_F(JavaSandbox, NothingToProbeAndAHangingCandidate) {
  EXPECT_TRUE(detect().empty());
  write_program(temp / "opt/stuck/bin/java", "exec sleep 300\n");
  write_fake_java(temp / "opt/fine/bin/java", "17.0.1");
  // A deadline of 500 ms in place of the default 5 s keeps the test short. The stuck program runs
  // into it and is left out, without costing the other candidate its place.
  kvr_launch::JavaDetectOptions options{env, {500ms}, 0};
  const auto found = kvr_testing::run_sync(runtime, kvr_launch::detect_java_installations(runtime.blocking_pool(), {}, options));
  // Must stop on a wrong count, since the first element is read next.
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].path, temp / "opt/fine/bin/java");
}

}  // namespace
