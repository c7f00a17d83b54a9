/*
 * Checks how a version's kind is detected from its id, type, main class and library names, and how
 * kinds convert to and from text. Both tests are table driven, so a new kind needs rows in the
 * detection table and an entry in the text forms.
 */
#include <gtest/gtest.h>

#include <kvr/core/version_kind.hpp>

namespace {

using namespace kvr_core;

// Builds libraries that carry nothing but a name; the other fields keep their defaults.
std::vector<Library> libs(std::initializer_list<const char*> names) {
  std::vector<Library> out;
  for (const char* n : names) out.push_back(Library{.name = n});
  return out;
}

TEST(VersionKind, DetectionTable) {
  struct Row {
    const char* id;
    std::optional<std::string> type;
    std::optional<std::string> main_class;
    std::vector<Library> libraries;
    VersionKind kind;
  };
  // Loader marks are tried before the type, and their rank matters, not their place in the list:
  // Fabric wins over a Forge library listed before it, and Forge wins over an OptiFine or
  // LiteLoader library listed before it. Marks in the id match in any ASCII case, as
  // "1.20.1-FaBrIc" shows. Without a mark the type decides and must match exactly, so "release"
  // gives Vanilla but "Release" gives Unknown.
  const Row table[] = {
      {"1.20.1-forge-47.1.0", "release", "cpw.mods.bootstraplauncher.BootstrapLauncher", libs({"net.minecraftforge:fmlloader:47.1.0"}), VersionKind::Forge},
      {"neo", "release", std::nullopt, libs({"net.neoforged.fancymodloader:loader:47.1"}), VersionKind::NeoForge},
      {"x", "release", std::nullopt, libs({"net.neoforged:neoforge:20.4"}), VersionKind::NeoForge},
      {"x", "release", std::nullopt, libs({"net.minecraftforge:forge:1", "net.fabricmc:fabric-loader:0.14"}), VersionKind::Fabric},
      {"x", "release", std::nullopt, libs({"optifine:OptiFine:1.20.1_HD_U_I5", "net.minecraftforge:forge:1"}), VersionKind::Forge},
      {"x", "release", std::nullopt, libs({"com.mumfrey:liteloader:1.12.2", "net.minecraftforge:forge:1"}), VersionKind::Forge},
      {"x", "release", std::nullopt, libs({"optifine:OptiFine:1.20.1"}), VersionKind::OptiFine},
      {"x", "release", "com.mumfrey.launchwrapper.Main", {}, VersionKind::LiteLoader},
      {"1.20.1-FaBrIc", "release", std::nullopt, libs({"org.ow2.asm:asm:9.5"}), VersionKind::Fabric},
      {"my-forge-pack", "release", std::nullopt, {}, VersionKind::Forge},
      {"1.20.1", "release", std::nullopt, {}, VersionKind::Vanilla},
      {"1.20.1", "Release", std::nullopt, {}, VersionKind::Unknown},
      {"1.20.1", std::nullopt, std::nullopt, {}, VersionKind::Unknown},
      {"23w13a", "snapshot", std::nullopt, {}, VersionKind::Snapshot},
      {"a1.0", "old_alpha", std::nullopt, {}, VersionKind::OldAlpha},
      {"b1.7", "old_beta", std::nullopt, {}, VersionKind::OldBeta},
      {"x", "pending", std::nullopt, {}, VersionKind::Unknown},
      // The type is never searched; a non-ASCII capital is not folded.
      {"x", "forge", std::nullopt, {}, VersionKind::Unknown},
      {"x", "release", std::nullopt, libs({"\xC3\x96ptifine"}), VersionKind::Vanilla},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(detect_version_kind(row.id, row.type, row.main_class, row.libraries), row.kind);
  }
}

TEST(VersionKind, TextForms) {
  const std::pair<VersionKind, const char*> forms[] = {
      {VersionKind::Vanilla, "vanilla"}, {VersionKind::Snapshot, "snapshot"}, {VersionKind::OldAlpha, "oldAlpha"},
      {VersionKind::OldBeta, "oldBeta"}, {VersionKind::Forge, "forge"},       {VersionKind::NeoForge, "neoForge"},
      {VersionKind::Fabric, "fabric"},   {VersionKind::OptiFine, "optiFine"}, {VersionKind::LiteLoader, "liteLoader"},
      {VersionKind::Unknown, "unknown"},
  };
  // Each form must survive the round trip, and the JSON value must use the same spelling as
  // version_kind_name.
  for (const auto& [kind, text] : forms) {
    EXPECT_EQ(version_kind_name(kind), text);
    EXPECT_EQ(version_kind_from_name(text), kind);
    EXPECT_EQ(json::to_value(kind), text);
  }
  // Near misses: the type's own spelling "old_alpha" is not the text form "oldAlpha", and a
  // difference in case alone is enough to be refused.
  for (const char* bad : {"old_alpha", "Vanilla", "neoforge", ""}) {
    auto kind = version_kind_from_name(bad);
    ASSERT_FALSE(kind.has_value()) << bad;
    EXPECT_EQ(kind.error().message,
              "unknown variant `" + std::string(bad) +
                  "`, expected one of `vanilla`, `snapshot`, `oldAlpha`, `oldBeta`, `forge`, `neoForge`, `fabric`, `optiFine`, `liteLoader`, `unknown`");
  }
}

}  // namespace
