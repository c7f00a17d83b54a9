// The runtime documents as the runtime service reads them: user-facing reader errors, the files
// that are downloaded and the components that are offered.

#include <gtest/gtest.h>

#include "kvr/core/runtime_documents.hpp"

namespace {

using namespace kvr_core;
using J = nlohmann::json;

TEST(RuntimeDocuments, ReaderErrorsNameTheDocumentAndThePlace) {
  // `index` picks the reader, and with it the expected title: the runtime index or the file
  // manifest of one runtime.
  struct Case {
    bool index;
    const char* text;
    const char* message;
  };
  // The places follow how far the reader has got. The missing `manifest` is reported at column 42,
  // the last brace of the text, although its entry closes at column 39. The duplicate key is
  // reported at its closing quote, column 35.
  const Case cases[] = {
      {true, "\n  []", "invalid type: sequence, expected struct RuntimeIndex at line 2 column 2"},
      {true, R"({"linux":{"c":[{"version":{"name":"n"}}]}})", "missing field `manifest` at line 1 column 42"},
      {true, "{}\n x", "trailing characters at line 2 column 2"},
      {false, R"({"files":{"a":{"type":"file","type":"x"}}})", "duplicate field `type` at line 1 column 35"},
      {false, "{\"files\":{\"a\":{\"type\":\"file\",\n\"executable\":1}}}", "invalid type: integer `1`, expected a boolean at line 2 column 14"},
      {false, R"({"files":{}} [])", "trailing characters at line 1 column 14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The error is taken without asking whether there is one, so each row must hold a text its
    // reader refuses.
    const auto error = c.index ? parse_runtime_index(c.text).error() : parse_runtime_manifest(c.text).error();
    EXPECT_EQ(error.code, ErrorCode::Parse);
    EXPECT_EQ(error.title, c.index ? "Java 运行时清单解析失败" : "Java 运行时文件清单解析失败");
    EXPECT_EQ(error.message, c.message);
    EXPECT_FALSE(error.retryable);
    EXPECT_FALSE(error.hint);
  }
}

TEST(RuntimeDocuments, OnlyRawFilesOutsideTheExcludedDigestsAreDownloaded) {
  // Three of the nine entries qualify. Dropped are the one whose digest is excluded, the one with
  // only an lzma download, the one with null downloads, the directory, the link and the type
  // `File`, since types are compared with case. The upper-case form of the excluded digest stays
  // in, because digests are compared with case too.
  auto manifest = parse_runtime_manifest(R"({"files":{
      "bin/java":{"type":"file","executable":true,"downloads":{"raw":{"url":"u1","sha1":"s1","size":3}}},
      "lib/nosize":{"type":"file","downloads":{"raw":{"url":"u2","sha1":"s2"}}},
      "lib/excluded":{"type":"file","downloads":{"raw":{"url":"u3","sha1":"c5caba111c7ea68b9f67427945bcb4ea346ee9c0"}}},
      "lib/upper":{"type":"file","downloads":{"raw":{"url":"u4","sha1":"C5CABA111C7EA68B9F67427945BCB4EA346EE9C0"}}},
      "lib/lzma":{"type":"file","downloads":{"lzma":{"url":"u5","sha1":"s5"}}},
      "lib/none":{"type":"file","downloads":null},
      "lib/dir":{"type":"directory","downloads":{"raw":{"url":"u6","sha1":"s6"}}},
      "lib/link":{"type":"link","target":"../bin/java"},
      "File":{"type":"File","downloads":{"raw":{"url":"u7","sha1":"s7"}}}}})");
  ASSERT_TRUE(manifest) << manifest.error().message;
  auto list = collect_runtime_file_downloads(manifest->files);
  // Sorting by path makes the indexes below independent of the order in which files are collected.
  std::ranges::sort(list, {}, &RuntimeFileDownload::path);
  ASSERT_EQ(list.size(), 3U);
  EXPECT_EQ(list[0], (RuntimeFileDownload{"bin/java", "u1", "s1", 3, true}));
  // A missing size becomes 0 and a missing executable flag becomes false.
  EXPECT_EQ(list[1], (RuntimeFileDownload{"lib/nosize", "u2", "s2", 0, false}));
  EXPECT_EQ(list[2].path, "lib/upper");

  // The cache form keeps links' targets and absent downloads, and reads back equal.
  const J cached = runtime_manifest_to_value(*manifest);
  EXPECT_EQ(cached["files"]["lib/link"], J::parse(R"({"type":"link","executable":false,"downloads":null,"target":"../bin/java"})"));
  EXPECT_EQ(runtime_manifest_from_value(cached), *manifest);
}

TEST(RuntimeDocuments, OfferedComponentsHaveAKnownMajorAndABuild) {
  // Only the first name passes. The snapshot name and the capitalised one show that names are
  // matched whole and with case, and the last component is left out because its list has no build.
  auto index = parse_runtime_index(R"({"linux":{
      "java-runtime-gamma":[{"manifest":{"url":"g1"},"version":{"name":"17.0.15"}},{"manifest":{"url":"g2"},"version":{"name":"old"}}],
      "java-runtime-gamma-snapshot":[{"manifest":{"url":"s"},"version":{"name":"17"}}],
      "Java-Runtime-Gamma":[{"manifest":{"url":"c"},"version":{"name":"17"}}],
      "minecraft-java-exe":[{"manifest":{"url":"m"},"version":{"name":"1"}}],
      "java-runtime-delta":[]}})");
  ASSERT_TRUE(index) << index.error().message;
  // at() throws for a platform the index does not list, so the key must be the one in the text
  // above.
  const auto offered = collect_runtime_components(index->platforms.at("linux"));
  ASSERT_EQ(offered.size(), 1U);
  EXPECT_EQ(offered[0].name, "java-runtime-gamma");
  EXPECT_EQ(offered[0].entry.manifest.url, "g1");  // the first build, never a later one
}

}  // namespace
