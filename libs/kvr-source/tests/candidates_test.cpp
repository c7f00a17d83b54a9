// The candidate table over provider × strategy × kind × probe state, on the public hosts.

#include "kvr/source/candidates.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvr/source/probe.hpp"

namespace {

using kvr_source::SourceKind;
using kvr_net::MirrorKind;
using kvr_net::SourceStrategy;
using List = std::vector<std::string>;

// The default table, so the expected addresses below are those of the public hosts.
const kvr_source::Endpoints kE;
// Written out instead of read from kE, so a changed mirror default in the table makes these tests
// fail.
const std::string B = "https://bmclapi2.bangbang93.com";

// Fills the settings by position: provider (kind and value), strategy, then the probe's
// preference. The value matters only for a custom provider.
kvr_net::SourceSettings settings(MirrorKind kind, SourceStrategy strategy, bool prefer_official = false,
                                 std::string value = {}) {
  return {{kind, std::move(value)}, strategy, prefer_official};
}

TEST(Candidates, Table) {
  const auto official = settings(MirrorKind::Official, SourceStrategy::Auto);
  const auto bmcl_auto = settings(MirrorKind::Bmclapi, SourceStrategy::Auto);
  // The same as bmcl_auto except for the preference, so a difference in order between the two
  // comes from the probe alone.
  const auto bmcl_fast = settings(MirrorKind::Bmclapi, SourceStrategy::Auto, true);
  // The preference is set on purpose: MirrorFirst has to win over it.
  const auto bmcl_mirror = settings(MirrorKind::Bmclapi, SourceStrategy::MirrorFirst, true);
  const auto bmcl_official = settings(MirrorKind::Bmclapi, SourceStrategy::OfficialFirst);
  const auto custom = settings(MirrorKind::Custom, SourceStrategy::MirrorFirst, false, " https://m.example/root// ");
  // Trims to "/" and then to nothing, so mirror_base_url gives no base and non-resource kinds
  // return the address alone.
  const auto blank = settings(MirrorKind::Custom, SourceStrategy::MirrorFirst, false, "  / ");

  const std::string asset = "https://resources.download.minecraft.net/ab/ab12cd";
  // A game library on a host that is no loader's: two mirror paths are tried, and the official
  // address stays in the list.
  const std::string lib = "https://libraries.minecraft.net/com/example/x/1.0/x-1.0.jar";
  const std::string manifest = "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";
  // The host contains "fabricmc", so as a library this address yields mirrors only. Read as
  // metadata, the same address keeps its official entry.
  const std::string fabric_lib = "https://maven.fabricmc.net/net/fabricmc/loader/0.15/loader-0.15.jar";
  // "/releases" has to vanish: the mirror path continues with "/net/neoforged/..." straight after
  // "/maven" or "/libraries".
  const std::string neo_lib = "https://maven.neoforged.net/releases/net/neoforged/neoforge/20.4/x.jar";
  // The address's own "/maven" is dropped before the mirror's is added, so the word appears once
  // in the first result and not at all in the second.
  const std::string forge_files = "https://files.minecraftforge.net/maven/net/minecraftforge/forge/1.20/x.jar";
  const std::string fabric_meta = "https://meta.fabricmc.net/v2/versions/loader";
  const std::string modrinth = "https://api.modrinth.com/v2/search?query=x";
  const std::string modrinth_m = "https://mod.mcimirror.top/modrinth/v2/search?query=x";
  // Also contains the plain API host, so this address shows whether the staging row is tried
  // first.
  const std::string staging = "https://staging-api.modrinth.com/v2/project/a";
  // The one resource address that must turn into a single mirror entry under the official provider
  // as well.
  const std::string cf_api = "https://api.curseforge.com/v1/mods/search";
  const std::string cf_api_m = "https://mod.mcimirror.top/curseforge/v1/mods/search";
  const std::string cf_cdn = "https://edge.forgecdn.net/files/1/2/x.jar";
  // Matches no host in the table, so rewriting returns it unchanged and it must appear once.
  const std::string unknown = "https://example.org/update.json";

  // One row is one call of candidate_urls. The expected list is compared in order, since order is
  // the download priority; rows differ in one setting where possible, and the name tells which
  // rule failed.
  const struct {
    const char* name;
    kvr_net::SourceSettings s;
    SourceKind kind;
    std::string url;
    List expected;
  } rows[] = {
      {"official asset", official, SourceKind::Assets, asset, {asset}},
      {"official library", official, SourceKind::Libraries, lib, {lib}},
      {"official metadata", official, SourceKind::Metadata, manifest, {manifest}},
      {"official modrinth", official, SourceKind::Resources, modrinth, {modrinth}},
      {"official curseforge api goes to the mirror", official, SourceKind::Resources, cf_api, {cf_api_m}},
      {"official curseforge cdn stays", official, SourceKind::Resources, cf_cdn, {cf_cdn}},
      {"bmclapi official-first asset", bmcl_official, SourceKind::Assets, asset, {asset, B + "/assets/ab/ab12cd"}},
      {"auto without probe: mirror first", bmcl_auto, SourceKind::Metadata, manifest,
       {B + "/mc/game/version_manifest_v2.json", manifest}},
      {"auto with a fast probe: official first", bmcl_fast, SourceKind::Metadata, manifest,
       {manifest, B + "/mc/game/version_manifest_v2.json"}},
      {"mirror-first ignores the probe", bmcl_mirror, SourceKind::Assets, asset, {B + "/assets/ab/ab12cd", asset}},
      {"library mirror first", bmcl_auto, SourceKind::Libraries, lib,
       {B + "/maven/com/example/x/1.0/x-1.0.jar", B + "/libraries/com/example/x/1.0/x-1.0.jar", lib}},
      {"fabric maven library: mirrors only", bmcl_official, SourceKind::Libraries, fabric_lib,
       {B + "/maven/net/fabricmc/loader/0.15/loader-0.15.jar", B + "/libraries/net/fabricmc/loader/0.15/loader-0.15.jar"}},
      {"neoforge drops /releases", bmcl_auto, SourceKind::Libraries, neo_lib,
       {B + "/maven/net/neoforged/neoforge/20.4/x.jar", B + "/libraries/net/neoforged/neoforge/20.4/x.jar"}},
      {"forge files drop /maven", bmcl_official, SourceKind::Libraries, forge_files,
       {B + "/maven/net/minecraftforge/forge/1.20/x.jar", B + "/libraries/net/minecraftforge/forge/1.20/x.jar"}},
      {"fabricmc on no known host", bmcl_auto, SourceKind::Libraries, "https://example.org/fabricmc/x.jar",
       {"https://example.org/fabricmc/x.jar"}},
      {"fabric meta", bmcl_auto, SourceKind::Metadata, fabric_meta, {B + "/fabric-meta/v2/versions/loader", fabric_meta}},
      {"maven address as metadata", bmcl_official, SourceKind::Metadata, fabric_lib,
       {fabric_lib, B + "/maven/net/fabricmc/loader/0.15/loader-0.15.jar",
        B + "/libraries/net/fabricmc/loader/0.15/loader-0.15.jar"}},
      {"unknown host", bmcl_auto, SourceKind::Metadata, unknown, {unknown}},
      {"custom base trimmed", custom, SourceKind::Assets, asset, {"https://m.example/root/assets/ab/ab12cd", asset}},
      {"blank custom behaves as official", blank, SourceKind::Assets, asset, {asset}},
      {"blank custom still mirrors resources", blank, SourceKind::Resources, modrinth, {modrinth_m, modrinth}},
      {"resources official first", bmcl_official, SourceKind::Resources, modrinth, {modrinth, modrinth_m}},
      {"curseforge api whatever the strategy", bmcl_official, SourceKind::Resources, cf_api, {cf_api_m}},
      {"curseforge cdn mirrored", bmcl_auto, SourceKind::Resources, cf_cdn, {"https://mod.mcimirror.top/files/1/2/x.jar", cf_cdn}},
      {"staging before api", bmcl_auto, SourceKind::Resources, staging, {"https://mod.mcimirror.top/modrinth/v2/project/a", staging}},
      {"plain http mojang upgraded", bmcl_auto, SourceKind::Libraries, "http://libraries.minecraft.net/a/b.jar",
       {B + "/maven/a/b.jar", B + "/libraries/a/b.jar", "https://libraries.minecraft.net/a/b.jar"}},
      {"upper-case scheme left alone", bmcl_auto, SourceKind::Libraries, "HTTP://libraries.minecraft.net/a/b.jar",
       {"HTTP://libraries.minecraft.net/a/b.jar"}},
      {"plain http fabric maven still mirrored", bmcl_auto, SourceKind::Libraries, "http://maven.fabricmc.net/a/b.jar",
       {B + "/maven/a/b.jar", B + "/libraries/a/b.jar"}},
      {"surrounding space trimmed", official, SourceKind::Assets, "  " + asset + "\u3000", {asset}},
      {"empty address", bmcl_auto, SourceKind::Assets, " \t", {}},
  };
  for (const auto& r : rows) EXPECT_EQ(kvr_source::candidate_urls(kE, r.s, r.kind, r.url), r.expected) << r.name;
}

TEST(Candidates, RepeatedEntriesKeepTheFirst) {
  // A table whose mod-platform mirror is the file CDN itself: the rewrite equals the address.
  kvr_source::Endpoints e;
  // Swapping the host for itself gives the address back, so the list holds two equal entries until
  // drop_repeats runs.
  e.mod_mirror_host = e.modrinth_cdn;
  const auto s = settings(MirrorKind::Bmclapi, SourceStrategy::MirrorFirst);
  EXPECT_EQ(kvr_source::candidate_urls(e, s, SourceKind::Resources, "https://cdn.modrinth.com/data/x.jar"),
            (List{"https://cdn.modrinth.com/data/x.jar"}));
  // Both library rewrites of an unknown host equal the address and leave it alone.
  EXPECT_EQ(kvr_source::candidate_urls(kE, s, SourceKind::Libraries, "https://example.org/x.jar"),
            (List{"https://example.org/x.jar"}));
}

// With the mirror host cleared no rewrite is possible, so even the CurseForge API, otherwise
// reached through the mirror only, has to return its own address.
TEST(Candidates, WithoutAModMirrorHostResourcesStayOfficial) {
  kvr_source::Endpoints e;
  e.mod_mirror_host.clear();
  const auto s = settings(MirrorKind::Bmclapi, SourceStrategy::MirrorFirst);
  // The list holds string literals; the loop variable turns them into std::string so that they can
  // be compared inside a List.
  for (const std::string url : {"https://api.modrinth.com/v2/project/a", "https://api.curseforge.com/v1/mods/1",
                                "https://edge.forgecdn.net/files/1/2/x.jar"}) {
    EXPECT_EQ(kvr_source::candidate_urls(e, s, SourceKind::Resources, url), (List{url})) << url;
  }
}

TEST(Candidates, MirrorBaseAndMirrorUrl) {
  EXPECT_EQ(kvr_source::mirror_base_url(kE, {MirrorKind::Official, {}}), std::nullopt);
  EXPECT_EQ(kvr_source::mirror_base_url(kE, {MirrorKind::Bmclapi, {}}), B);
  EXPECT_EQ(kvr_source::mirror_base_url(kE, {MirrorKind::Custom, " https://m.example//"}), "https://m.example");
  // White space goes once, before the slashes: a space before them stays.
  EXPECT_EQ(kvr_source::mirror_base_url(kE, {MirrorKind::Custom, " https://m.example /"}), "https://m.example ");
  // After trimming, "//" loses both slashes. The empty rest must read as no mirror, not as an
  // empty base that would produce bare paths.
  EXPECT_EQ(kvr_source::mirror_base_url(kE, {MirrorKind::Custom, " // "}), std::nullopt);

  const auto bmcl = settings(MirrorKind::Bmclapi, SourceStrategy::Auto);
  // The rewrite of an unknown host equals the address, and mirror_url_for must skip it instead of
  // offering it as a mirror.
  EXPECT_EQ(kvr_source::mirror_url_for(kE, bmcl, SourceKind::Metadata, "https://example.org/update.json"), std::nullopt);
  // Two steps in one case: the address is upgraded to https, and only then does it match the
  // metadata prefix. Metadata adds no path of its own.
  EXPECT_EQ(kvr_source::mirror_url_for(kE, bmcl, SourceKind::Metadata, "http://piston-meta.mojang.com/x.json"),
            B + "/x.json");
  // Libraries have two mirror paths; the "/maven" one comes first and is the one returned.
  EXPECT_EQ(kvr_source::mirror_url_for(kE, bmcl, SourceKind::Libraries, "https://libraries.minecraft.net/a.jar"),
            B + "/maven/a.jar");
  // candidate_urls would mirror this address, but mirror_url_for answers for the provider's base
  // only.
  EXPECT_EQ(kvr_source::mirror_url_for(kE, bmcl, SourceKind::Resources, "https://api.modrinth.com/v2"), std::nullopt);
  EXPECT_EQ(kvr_source::mirror_url_for(kE, settings(MirrorKind::Official, SourceStrategy::Auto), SourceKind::Metadata,
                                       "https://piston-meta.mojang.com/x.json"),
            std::nullopt);
}

TEST(Candidates, ThirdPartyHostsAndCurseForgeFilter) {
  EXPECT_FALSE(kvr_source::url_avoids_third_party_hosts(kE, B + "/assets/x"));
  // The markers are lower case, so this passes only because the address is lowered before the
  // search.
  EXPECT_FALSE(kvr_source::url_avoids_third_party_hosts(kE, "https://BMCLAPI.example/x"));
  EXPECT_TRUE(kvr_source::url_avoids_third_party_hosts(kE, "https://libraries.minecraft.net/a.jar"));
  // The mirror address has "curseforge" in its path and must survive: the filter looks for the API
  // host and the CDN domain, not for the word. The media host is caught through the domain.
  EXPECT_EQ(kvr_source::drop_official_curseforge_hosts(
                kE, {"https://api.curseforge.com/v1/x", "https://mod.mcimirror.top/curseforge/v1/x",
                     "https://media.forgecdn.net/a", "https://cdn.modrinth.com/b"}),
            (List{"https://mod.mcimirror.top/curseforge/v1/x", "https://cdn.modrinth.com/b"}));
}

TEST(Candidates, LabelsAndProbePreference) {
  const auto bmcl = settings(MirrorKind::Bmclapi, SourceStrategy::Auto);
  EXPECT_EQ(kvr_source::response_source_label(kE, bmcl, B + "/x"), "BMCLAPI");
  EXPECT_EQ(kvr_source::response_source_label(kE, bmcl, "https://piston-meta.mojang.com/x"), "官方源");
  // The base is trimmed for matching, so the response address still starts with it. The label
  // comes from the value as typed, which is why "/ " stays at its end while the user name and
  // password are gone.
  const auto custom = settings(MirrorKind::Custom, SourceStrategy::Auto, false, "https://u:p@m.example/ ");
  EXPECT_EQ(kvr_source::response_source_label(kE, custom, "https://u:p@m.example/x"), "https://m.example/ ");

  // A fresh slot holds nothing, and with_probe must read that as no preference for the official
  // source.
  kvr_source::SourceProbeSlot slot;
  EXPECT_FALSE(kvr_source::with_probe(bmcl, slot).prefer_official);
  // The flag decides, not the time: with_probe never looks at the 1200.
  slot.store({1200, true});
  EXPECT_TRUE(kvr_source::with_probe(bmcl, slot).prefer_official);
  // A stored probe without an official time is still a result, unlike the empty slot, yet it gives
  // the same preference. It also shows that store replaces the earlier value.
  slot.store({std::nullopt, false});
  EXPECT_FALSE(kvr_source::with_probe(bmcl, slot).prefer_official);
  slot.clear();
  EXPECT_EQ(slot.read(), std::nullopt);
}

}  // namespace
