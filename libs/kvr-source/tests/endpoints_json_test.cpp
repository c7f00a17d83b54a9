/*
 * Checks that JSON replaces just the endpoints it names, that an unknown key such as "other" is
 * ignored, and that a value of the wrong type fails the whole read.
 */
#include "kvr/source/endpoints_json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

TEST(EndpointsJson, NamedRolesReplaceTheirDefaultsOnly) {
  const auto e = kvr_source::endpoints_from_text(
      R"({"versionMetadata":"http://127.0.0.1:5001","bmclapiBase":"http://127.0.0.1:5002","other":1})");
  ASSERT_TRUE(e.has_value()) << e.error().to_string();
  EXPECT_EQ(e->version_metadata, "http://127.0.0.1:5001");
  EXPECT_EQ(e->bmclapi_base, "http://127.0.0.1:5002");
  EXPECT_EQ(e->libraries, kvr_source::Endpoints{}.libraries);

  // The nested braces build an object with one key, not an array.
  const auto bad = kvr_source::endpoints_from_value(nlohmann::json{{"modrinthApi", 5}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message.find("invalid type"), std::string::npos) << bad.error().message;
}

}  // namespace
