/*
 * Checks how a version comes to run in its own folder or in the shared data root. The decision
 * draws on the record in the version's settings file, on mods and worlds found on disk, and on the
 * global policy. A user or auto record settles it; a policy record hands it to whichever policy is
 * current; with no record, detection runs first and the policy is the fallback, and the outcome is
 * written back. Most tests therefore compare two things after each call: the returned view and the
 * exact text of the settings file. The order of calls matters, because one decision leaves the
 * record that the next one reads.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kvr/service/isolation.hpp"
#include "version_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kvr_service::isolation;
using kvr_core::IsolationPolicy;
using kvr_core::VersionKind;
using kvr_test::DataRoot;
using kvr_test::read_text;
using kvr_test::write_text;

// Each test starts with vanilla 1.20.1 installed in a data root of its own and no isolation record
// stored.
class Isolation : public ::testing::Test {
 protected:
  void SetUp() override { data.add_vanilla_1_20_1(); }
  [[nodiscard]] std::string stored() const {
    const auto f = data.settings_file("1.20.1");
    return fs::exists(f) ? read_text(f) : "<none>";
  }
  // The expectation is non-fatal because gtest's ASSERT macros cannot be used in a function that
  // returns a value. On failure an empty view comes back and the test goes on.
  IsolationView view(IsolationPolicy policy) const {
    auto v = get_version_isolation_view(data.context(policy), "1.20.1");
    EXPECT_TRUE(v) << v.error().message;
    return v ? *v : IsolationView{};
  }
  DataRoot data;
};

TEST_F(Isolation, PolicyIsSavedAndReevaluated) {
  auto off = view(IsolationPolicy::Off);
  EXPECT_EQ(isolation_view_json_text(off),
            nlohmann::ordered_json({{"versionId", "1.20.1"},
                                    {"enabled", false},
                                    {"source", "policy"},
                                    {"sourceLabel", "跟随全局策略"},
                                    {"gameDir", data.root().native()},
                                    {"gameDirLabel", "数据根目录（共享）"},
                                    {"policy", "off"},
                                    {"policyLabel", "不隔离"}})
                .dump());
  // Asking for the view is enough to store the decision. The record names the policy as source but
  // no isolate value, so a later policy change can take effect.
  EXPECT_EQ(stored(), "source = \"policy\"\n");

  // Mods added later do not count once the policy decides; a new policy applies at once.
  write_text(data.version("1.20.1") / "mods" / "a.jar", "PK");
  auto all = view(IsolationPolicy::All);
  EXPECT_TRUE(all.enabled);
  EXPECT_EQ(all.source, IsolationSource::Policy);
  EXPECT_EQ(all.game_dir, data.version("1.20.1").native());
  EXPECT_EQ(all.game_dir_label, "versions/1.20.1");
  EXPECT_EQ(policy_label(all.policy), std::string_view("隔离所有版本"));
  // Going back to Off turns isolation off again, which shows two things: the result under All was
  // not stored, and the jar was not picked up by detection.
  EXPECT_FALSE(view(IsolationPolicy::Off).enabled);
  EXPECT_EQ(stored(), "source = \"policy\"\n");
}

// Start with things that resemble content but must not count: a subfolder in mods, a loose file in
// saves, and links to a jar and a world elsewhere. Then add a real world, and later a real jar.
TEST_F(Isolation, DetectionFindsRealModsAndWorldsOnly) {
  const fs::path dir = data.version("1.20.1");
  const fs::path elsewhere = data.root() / "elsewhere";
  write_text(elsewhere / "mod.jar", "PK");
  fs::create_directories(elsewhere / "world");
  fs::create_directories(dir / "mods" / "sub");
  write_text(dir / "saves" / "stray.txt", "x");
  fs::create_symlink(elsewhere / "mod.jar", dir / "mods" / "linked.jar");
  fs::create_directory_symlink(elsewhere / "world", dir / "saves" / "linked");
  // With the policy Off and a vanilla release, an isolated result can come only from detection or
  // from a stored record, never from the policy.
  const auto probe = [&] {
    return decide_version_isolation(data.dirs(), data.context(IsolationPolicy::Off).config(), "1.20.1",
                                    VersionKind::Vanilla, std::string("release"));
  };
  auto d = probe();
  EXPECT_FALSE(d.isolated);
  EXPECT_EQ(d.source, IsolationSource::Policy);

  // The first probe stored a policy record, and detection does not run while one exists. Without
  // this removal the new world would go unnoticed.
  fs::remove(data.settings_file("1.20.1"));
  fs::create_directories(dir / "saves" / "world");
  d = probe();
  EXPECT_TRUE(d.isolated);
  EXPECT_EQ(d.source, IsolationSource::Auto);
  EXPECT_EQ(d.game_dir, dir);
  EXPECT_EQ(stored(), "isolate = true\nsource = \"auto\"\n");

  // Auto stays for good, even with the worlds gone.
  fs::remove_all(dir / "saves");
  EXPECT_TRUE(probe().isolated);

  // The saves folder is gone by now, so once the auto record is removed too, the jar in mods is
  // the one thing left to detect.
  fs::remove(data.settings_file("1.20.1"));
  write_text(dir / "mods" / "real.jar", "PK");
  EXPECT_EQ(probe().source, IsolationSource::Auto);
}

TEST_F(Isolation, UserChoiceAndItsRemoval) {
  write_text(data.version("1.20.1") / "mods" / "a.jar", "PK");
  // An isolate value with no source counts as the user's choice. It wins here although both the
  // jar on disk and the policy All speak for isolation.
  write_text(data.settings_file("1.20.1"), "description = \"keep\"\nisolate = false\n");
  auto v = view(IsolationPolicy::All);
  EXPECT_FALSE(v.enabled);
  EXPECT_EQ(v.source, IsolationSource::User);
  EXPECT_EQ(source_label(v.source), std::string_view("手动设置"));

  auto set = set_version_isolation(data.context(), "1.20.1", true);
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->enabled);
  // Setting the choice rewrites isolate and source and must carry the unrelated description key
  // along.
  EXPECT_EQ(stored(), "isolate = true\nsource = \"user\"\ndescription = \"keep\"\n");

  // Cleared, the detection runs again at once and finds the mod.
  set = set_version_isolation(data.context(IsolationPolicy::Off), "1.20.1", std::nullopt);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->source, IsolationSource::Auto);
  EXPECT_EQ(stored(), "isolate = true\nsource = \"auto\"\ndescription = \"keep\"\n");
}

TEST_F(Isolation, ClearingAnOnlyChoiceRemovesTheFileThenDecidesAgain) {
  ASSERT_TRUE(store_isolation_choice(data.dirs(), "1.20.1", false));
  EXPECT_EQ(stored(), "isolate = false\nsource = \"user\"\n");
  // The file held nothing but the choice, so clearing it removes the whole file. In the previous
  // test the description kept the file alive.
  ASSERT_TRUE(store_isolation_choice(data.dirs(), "1.20.1", std::nullopt));
  EXPECT_EQ(stored(), "<none>");
  // There are no mods or worlds in this version, so the fresh decision falls through to the policy
  // and is recorded as such.
  auto v = set_version_isolation(data.context(IsolationPolicy::Off), "1.20.1", std::nullopt);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->source, IsolationSource::Policy);
  EXPECT_EQ(stored(), "source = \"policy\"\n");
}

// Records whose fields disagree or are incomplete. An auto source means isolated even with isolate
// = false, a missing source means user, and a policy source ignores isolate = true and follows the
// policy, here Off.
TEST_F(Isolation, StoredRecordsDecideWithoutWriting) {
  struct Case {
    const char* record;
    bool isolated;
    IsolationSource source;
  };
  const Case cases[] = {
      {"isolate = false\nsource = \"auto\"\n", true, IsolationSource::Auto},
      {"isolate = false\n", false, IsolationSource::User},
      {"isolate = true\nsource = \"user\"\n", true, IsolationSource::User},
      {"isolate = true\nsource = \"policy\"\n", false, IsolationSource::Policy},
  };
  // This jar would give an auto result if detection ran, so the false results below also show that
  // a stored record keeps it from running.
  write_text(data.version("1.20.1") / "mods" / "a.jar", "PK");
  for (const auto& c : cases) {
    write_text(data.settings_file("1.20.1"), c.record);
    auto v = view(IsolationPolicy::Off);
    EXPECT_EQ(v.enabled, c.isolated) << c.record;
    EXPECT_EQ(v.source, c.source) << c.record;
    // Even the contradictory record must stay exactly as it was; reading does not tidy it up.
    EXPECT_EQ(stored(), c.record);
  }
}

TEST(IsolationPolicyRule, ByKindAndType) {
  struct Case {
    IsolationPolicy policy;
    VersionKind kind;
    std::optional<std::string> type;
    bool isolated;
  };
  // The type is compared with its case, so "Release" is not a release, and a missing type is not
  // one either. Modable looks at the kind alone: a snapshot without a loader stays shared. Forge
  // with type "release" is shared under NonRelease, while Fabric with the same type is isolated
  // once the policy also covers modable versions.
  const Case cases[] = {
      {IsolationPolicy::Off, VersionKind::Fabric, "snapshot", false},
      {IsolationPolicy::Modable, VersionKind::Fabric, "release", true},
      {IsolationPolicy::Modable, VersionKind::Snapshot, "snapshot", false},
      {IsolationPolicy::NonRelease, VersionKind::Vanilla, "Release", true},
      {IsolationPolicy::NonRelease, VersionKind::Vanilla, std::nullopt, true},
      {IsolationPolicy::NonRelease, VersionKind::Forge, "release", false},
      {IsolationPolicy::NonReleaseOrModable, VersionKind::Fabric, "release", true},
      {IsolationPolicy::NonReleaseOrModable, VersionKind::Vanilla, "release", false},
      {IsolationPolicy::NonReleaseOrModable, VersionKind::OldBeta, "old_beta", true},
      {IsolationPolicy::All, VersionKind::Vanilla, "release", true},
  };
  for (const auto& c : cases) EXPECT_EQ(policy_isolates(c.policy, c.kind, c.type), c.isolated);
}

TEST(IsolationErrors, NoJsonNoViewAndUnwritableStillDecides) {
  DataRoot data;
  // A folder without its JSON is not an installed version. Both reading and setting fail, and the
  // refused set must not create the settings folder.
  fs::create_directories(data.version("bare"));
  auto v = get_version_isolation_view(data.context(), "bare");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().title, "版本未安装");
  EXPECT_FALSE(set_version_isolation(data.context(), "bare", true));
  EXPECT_FALSE(fs::exists(data.version("bare") / "KVR"));

  data.add_vanilla_1_20_1();
  // The record cannot be stored because a plain file blocks the folder's path. The decision is
  // still returned, so a failed write does not stop the caller.
  write_text(data.version("1.20.1") / "KVR", "a file where the settings folder belongs");
  auto still = get_version_isolation_view(data.context(IsolationPolicy::Off), "1.20.1");
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->enabled);
  EXPECT_EQ(still->source, IsolationSource::Policy);
}

}  // namespace
