// What a library means for a machine: rules, natives classifier, download source, identity.

#include <gtest/gtest.h>

#include <kvr/core/library_select.hpp>

namespace {

using namespace kvr_core;

// Uses EXPECT and not ASSERT because ASSERT returns without a value, which a function with a
// result does not allow. On failure the caller gets an empty library and the test goes on, already
// marked as failed.
Library library(const char* text) {
  auto lib = library_from_value(nlohmann::json::parse(text));
  EXPECT_TRUE(lib.has_value()) << text;
  return lib ? *lib : Library{};
}

TEST(LibrarySelect, RulesOfALibrary) {
  // Taken from the machine running the test, so the expectations below hold only where the rule
  // for Windows does not match.
  const RuleContext linux_context = current_rule_context();
  const RuleContext windows = rule_context_for(kWindowsProfile);
  EXPECT_TRUE(library_rules_allow(library(R"({"name":"a:b:1"})"), linux_context));
  // An empty rule list allows the library just as an absent one does.
  EXPECT_TRUE(library_rules_allow(library(R"({"name":"a:b:1","rules":[]})"), windows));
  // Once there are rules, a machine that none of them matches is refused.
  const Library windows_only = library(R"({"name":"a:b:1","rules":[{"action":"allow","os":{"name":"windows"}}]})");
  EXPECT_FALSE(library_rules_allow(windows_only, linux_context));
  EXPECT_TRUE(library_rules_allow(windows_only, windows));
}

TEST(LibrarySelect, NativesClassifierAndArtifact) {
  // Selection takes two steps: `natives` maps the system name to a classifier, with `${arch}`
  // replaced by 64 here, and `classifiers` maps that to an artifact. The entries are chosen so
  // that each step can fail by itself.
  const Library lib = library(R"({"name":"a:b:1",
    "natives":{"windows":"natives-windows-${arch}","linux":"natives-linux","osx":"n-${arch}-${arch}","odd":"missing"},
    "downloads":{"classifiers":{
      "natives-windows-64":{"url":"https://h/w64.jar","path":"a/b/1/b-1-natives-windows-64.jar"},
      "natives-linux":{"url":"https://h/l.jar"}}}})");
  struct Row {
    const char* os;
    std::optional<std::string> classifier;
    const char* artifact_url;  // nullptr: none
  };
  const Row table[] = {
      {"windows", "natives-windows-64", "https://h/w64.jar"},
      {"linux", "natives-linux", "https://h/l.jar"},
      {"osx", "n-64-64", nullptr},       // both placeholders filled, no such classifier
      {"odd", "missing", nullptr},       // named in natives, absent from classifiers
      {"Linux", std::nullopt, nullptr},  // the natives key is exact
      {"freebsd", std::nullopt, nullptr},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.os);
    EXPECT_EQ(library_native_classifier(lib, row.os), row.classifier);
    // The pointer is null when either step finds nothing, so a null alone does not tell whether a
    // classifier was named.
    const Artifact* artifact = library_native_artifact(lib, row.os);
    if (row.artifact_url) {
      ASSERT_NE(artifact, nullptr);
      EXPECT_EQ(artifact->url, row.artifact_url);
    } else {
      EXPECT_EQ(artifact, nullptr);
    }
  }
  // The classifier path may be absent; the caller derives it then.
  EXPECT_FALSE(library_native_artifact(lib, "linux")->path);
  EXPECT_EQ(library_native_classifier(library(R"({"name":"a:b:1","natives":{}})"), "linux"), std::nullopt);
  // A classifier is named, but without `downloads` there is nothing to look it up in.
  EXPECT_EQ(library_native_artifact(library(R"({"name":"a:b:1","natives":{"linux":"n"}})"), "linux"), nullptr);
}

TEST(LibrarySelect, ResolveMainArtifact) {
  struct Row {
    const char* library;
    std::optional<Artifact> expected;
  };
  // Without an artifact the address is the library's url plus a path built from its name, with
  // dots in the group turned into slashes: `a.b:c:1:natives@zip` gives a/b/c/1/c-1-natives.zip.
  // Outer blanks of the url are trimmed first, then trailing slashes. So " // " ends up empty and
  // gives nothing, while "  / / " becomes "/ /", then "/ ", and keeps its inner blank. A name
  // lacking a version or with an empty part gives nothing either.
  const Row table[] = {
      // The downloads artifact wins and is copied as it stands.
      {R"({"name":"a:b:1","url":"https://maven/","downloads":{"artifact":{"url":"https://d/x.jar","sha1":"s"}}})",
       Artifact{std::nullopt, "https://d/x.jar", "s", std::nullopt}},
      // Only classifiers: the url builds it, with the library's own digest and size.
      {R"({"name":"net.fabricmc:fabric-loader:0.14.21","url":"https://maven.fabricmc.net/","sha1":"abc","size":7,"downloads":{"classifiers":{}}})",
       Artifact{"net/fabricmc/fabric-loader/0.14.21/fabric-loader-0.14.21.jar",
                "https://maven.fabricmc.net/net/fabricmc/fabric-loader/0.14.21/fabric-loader-0.14.21.jar", "abc", 7}},
      {R"({"name":"a.b:c:1:natives@zip","url":" https://m/// "})",
       Artifact{"a/b/c/1/c-1-natives.zip", "https://m/a/b/c/1/c-1-natives.zip", std::nullopt, std::nullopt}},
      {R"({"name":"a:b:1","url":"///"})", std::nullopt},
      {R"({"name":"a:b:1","url":"  / / "})", Artifact{"a/b/1/b-1.jar", "/ /a/b/1/b-1.jar", std::nullopt, std::nullopt}},
      {R"({"name":"a:b:1","url":" // "})", std::nullopt},
      {R"({"name":"a:b","url":"https://m"})", std::nullopt},
      {R"({"name":"a::1","url":"https://m"})", std::nullopt},
      {R"({"name":"a:b:1"})", std::nullopt},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.library);
    EXPECT_EQ(resolve_library_artifact(library(row.library)), row.expected);
  }
}

TEST(LibrarySelect, IdentityKeys) {
  struct Row {
    const char* name;
    const char* key;
  };
  // The third part, the version, is dropped and the others are kept as written, so 9.5 and 9.6 of
  // one library share a key while a natives classifier gets its own. Nothing is trimmed: in "
  // a:b:1 " the trailing blank goes with the version, but the leading one stays. `@zip` likewise
  // vanishes only when it is attached to the version. Names with fewer than three parts are their
  // own key.
  const Row table[] = {
      {"org.ow2.asm:asm:9.5", "org.ow2.asm:asm"},
      {"org.ow2.asm:asm:9.6", "org.ow2.asm:asm"},
      {"org.lwjgl:lwjgl:3.3.1:natives-linux", "org.lwjgl:lwjgl:natives-linux"},
      {"org.lwjgl:lwjgl:3.3.1:natives-linux:extra", "org.lwjgl:lwjgl:natives-linux:extra"},
      {"a:b", "a:b"},
      {"plain", "plain"},
      {" a:b:1 ", " a:b"},
      {"a:b:1@zip", "a:b"},
      {"a:b:1:c@zip", "a:b:c@zip"},
      {"a::", "a:"},
      {"", ""},
  };
  for (const Row& row : table) EXPECT_EQ(library_identity_key(row.name), row.key) << row.name;
}

}  // namespace
