/*
 * Pins down how instance settings are written to TOML and read back. One fully filled record is
 * compared with its exact text, read back by the matching reader, and read again by Python's TOML
 * module, so that an error shared by writer and reader cannot hide. The remaining tests cover what
 * counts as an empty record, which texts the reader takes or refuses, and which values the writer
 * refuses. Both directions return either a result or an error text, which the tests print when a
 * case fails.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kvr/core/instance_settings.hpp"

namespace {

using kvr_core::InstanceSettings;
using kvr_core::IsolationSource;
using kvr_core::LaunchOverride;
using kvr_core::MemoryMode;

// Shared by the exact-text test and the Python test. A field added to the record belongs here and
// in both sets of expectations, or it goes unchecked.
InstanceSettings full_record() {
  InstanceSettings s;
  s.isolate = true;
  s.source = IsolationSource::Auto;
  s.description = "生存 \"存档\" \\ tab\there\nline\x7f";
  s.favorite = false;
  s.last_played_ms = 1'700'000'000'123ULL;
  s.game_version = "1.20.1";
  LaunchOverride l;
  l.memory_mode = MemoryMode::Custom;
  l.memory_mb = 4096;
  l.java_path = "/usr/lib/jvm/java-17/bin/java";
  // Set but empty, which differs from unset: it must appear as `jvmArgs = ""`.
  l.jvm_args = "";
  l.game_args = "--demo";
  l.window_width = 1280;
  l.window_height = 720;
  l.fullscreen = true;
  l.language = "zh_cn";
  l.pre_launch_command = "echo 'hi'";
  l.wait_command = false;
  s.launch = l;
  return s;
}

TEST(InstanceSettingsToml, WritesKeysInOrderAndReadsBack) {
  const InstanceSettings s = full_record();
  auto text = kvr_core::instance_settings_to_toml(s);
  ASSERT_TRUE(text.has_value()) << text.error();
  // The order matters beyond looks: in TOML each key after `[launch]` belongs to that table, so
  // the top-level keys have to come first.
  EXPECT_EQ(*text,
            "isolate = true\n"
            "source = \"auto\"\n"
            "description = \"生存 \\\"存档\\\" \\\\ tab\\there\\nline\\u007F\"\n"
            "favorite = false\n"
            "lastPlayedMs = 1700000000123\n"
            "gameVersion = \"1.20.1\"\n"
            "\n"
            "[launch]\n"
            "memoryMode = \"custom\"\n"
            "memoryMb = 4096\n"
            "javaPath = \"/usr/lib/jvm/java-17/bin/java\"\n"
            "jvmArgs = \"\"\n"
            "gameArgs = \"--demo\"\n"
            "windowWidth = 1280\n"
            "windowHeight = 720\n"
            "fullscreen = true\n"
            "language = \"zh_cn\"\n"
            "preLaunchCommand = \"echo 'hi'\"\n"
            "waitCommand = false\n");
  auto back = kvr_core::instance_settings_from_toml(*text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(InstanceSettingsToml, IndependentReaderSeesTheSameRecord) {
  auto text = kvr_core::instance_settings_to_toml(full_record());
  ASSERT_TRUE(text.has_value());
  // The process id keeps parallel test runs from sharing a file. The stream below lives in its own
  // braces so that it is flushed and closed before Python opens the path.
  const auto path = std::filesystem::temp_directory_path() / ("kvr-instance-" + std::to_string(::getpid()) + ".toml");
  { std::ofstream(path, std::ios::binary) << *text; }
  // `tomllib.load` needs a file opened in binary mode. `json.dumps` escapes non-ASCII letters by
  // default, so the Chinese text crosses the pipe as plain ASCII and is decoded again by the JSON
  // parser.
  const std::string cmd = "python3 -c 'import json,sys,tomllib; print(json.dumps(tomllib.load(open(sys.argv[1],\"rb\"))))' " +
                          path.string();
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // A nonzero status means Python rejected the text or could not run.
    ASSERT_EQ(::pclose(p), 0) << out;
  }
  std::filesystem::remove(path);
  const auto v = nlohmann::json::parse(out);
  EXPECT_EQ(v.at("isolate"), true);
  EXPECT_EQ(v.at("source"), "auto");
  EXPECT_EQ(v.at("description"), full_record().description.value());
  EXPECT_EQ(v.at("favorite"), false);
  EXPECT_EQ(v.at("lastPlayedMs"), 1'700'000'000'123ULL);
  EXPECT_EQ(v.at("gameVersion"), "1.20.1");
  const auto& l = v.at("launch");
  // Catches a key that is missing or surplus, since only some of the launch values are compared
  // below.
  EXPECT_EQ(l.size(), 11U);
  EXPECT_EQ(l.at("memoryMode"), "custom");
  EXPECT_EQ(l.at("memoryMb"), 4096);
  EXPECT_EQ(l.at("jvmArgs"), "");
  EXPECT_EQ(l.at("preLaunchCommand"), "echo 'hi'");
  EXPECT_EQ(l.at("waitCommand"), false);
}

TEST(InstanceSettingsToml, EmptyRecordAndEmptyLaunch) {
  InstanceSettings s;
  EXPECT_TRUE(kvr_core::instance_settings_is_empty(s));
  // A launch table that is present but has nothing set still counts as empty.
  s.launch = LaunchOverride{};
  EXPECT_TRUE(kvr_core::instance_settings_is_empty(s));
  s.launch->jvm_args = "";
  EXPECT_FALSE(kvr_core::instance_settings_is_empty(s));
  InstanceSettings d;
  d.description = "";
  EXPECT_FALSE(kvr_core::instance_settings_is_empty(d));
  d.launch = LaunchOverride{};
  // The empty launch table leaves no `[launch]` header behind, while the empty description is
  // kept.
  EXPECT_EQ(kvr_core::instance_settings_to_toml(d).value(), "description = \"\"\n");
}

TEST(InstanceSettingsToml, ReaderAcceptsAndRefuses) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Unknown keys pass with whatever type they have; known ones must match in type and range.
  // 4294967295 is the largest 32-bit value and is taken, 4294967296 is one past it and is refused.
  // Enum names are matched by exact case, so "USER" fails.
  const Case cases[] = {
      {"", true},
      {"unknown = 1\n[launch]\nother = \"x\"\nmemoryMb = 100\n", true},
      {"lastPlayedMs = 0\n", true},
      {"[launch]\nmemoryMb = 4294967295\n", true},
      {"fullscreen = \"yes\"\n", true},  // only inside [launch] is it a known key
      {"[launch]\nfullscreen = \"yes\"\n", false},
      {"[launch]\nmemoryMb = -1\n", false},
      {"[launch]\nmemoryMb = 4294967296\n", false},
      {"[launch]\nmemoryMb = 1.5\n", false},
      {"[launch]\nmemoryMode = \"manual\"\n", false},
      {"lastPlayedMs = -5\n", false},
      {"source = \"USER\"\n", false},
      {"launch = 3\n", false},
      {"favorite = 1\n", false},
      {"description = \"unterminated\n", false},
      {"description = \"a\"\ndescription = \"b\"\n", false},
  };
  for (const auto& c : cases) {
    auto r = kvr_core::instance_settings_from_toml(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text << (r ? "" : r.error());
  }
  // Unknown and known keys are mixed here to show that skipping `x` does not disturb what follows.
  auto r = kvr_core::instance_settings_from_toml("x = 1\nfavorite = true\n[launch]\nmemoryMb = 100\nwindowWidth = 50\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->favorite, true);
  EXPECT_EQ(r->launch->memory_mb, 100U);  // stored values are read as written; clamping is the caller's
  EXPECT_EQ(r->launch->window_width, 50U);
}

TEST(InstanceSettingsToml, WriterRefusesWhatTomlCannotHold) {
  InstanceSettings s;
  // The byte 0xff occurs nowhere in valid UTF-8, which TOML text has to be.
  s.description = std::string("bad \xff byte");
  EXPECT_FALSE(kvr_core::instance_settings_to_toml(s).has_value());
  InstanceSettings t;
  // 2^63 is one more than the largest signed 64-bit integer, so the reader could not take it back.
  t.last_played_ms = 1ULL << 63;
  EXPECT_FALSE(kvr_core::instance_settings_to_toml(t).has_value());
}

}  // namespace
