/*
 * Builds JSON texts by joining fixed raw string pieces with the arguments. Small builders feed
 * larger ones: a hit is the default content of a search page and a file that of a version, while a
 * CurseForge entry or file is wrapped in a page by the caller. Arguments are pasted in without
 * escaping, some as raw JSON and some between quotes that the template already has. Nothing is
 * parsed here, so a malformed argument shows up only in the reader that gets the text.
 */
#pragma once
// Reply bodies of the two platforms for tests. The Modrinth ones carry the example values of the
// platform's own API description (fixtures/modrinth/openapi.yaml); the CurseForge ones follow
// the fields its API v1 documents.

#include <string>

namespace kvr_testing::bodies {

// One search hit (ProjectResult), every documented field present.
inline std::string modrinth_hit() {
  // The pieces are joined with nothing between them, so a piece that ends a value must carry the
  // comma before the next key. The dates have six fractional digits, more than the three that
  // trim_fractional_seconds keeps.
  return R"({"slug":"my_project","title":"My Project","description":"A short description",)"
         R"("categories":["technology","adventure","fabric"],"client_side":"required","server_side":"optional",)"
         R"("project_type":"mod","downloads":0,)"
         R"("icon_url":"https://cdn.modrinth.com/data/AABBCCDD/b46513nd83hb4792a9a0e1fn28fgi6090c1842639.png",)"
         R"("color":8703084,"thread_id":"TTUUVVWW","monetization_status":"monetized","project_id":"AABBCCDD",)"
         R"("author":"my_user","display_categories":["technology","fabric"],"versions":["1.8","1.8.9"],"follows":0,)"
         R"("date_created":"2023-01-02T03:04:05.678901Z","date_modified":"2023-02-03T04:05:06.789012Z",)"
         R"("latest_version":"1.8.9","license":"MIT",)"
         R"("gallery":["https://cdn.modrinth.com/data/AABBCCDD/images/009b7d8d6e8bf04968a29421117c59b3efe2351a.png",)"
         R"("https://cdn.modrinth.com/data/AABBCCDD/images/c21776867afb6046fdc3c21dbcf5cc50ae27a236.png"],)"
         R"("featured_gallery":null})";
}

// `hits` is the whole array with its brackets, so `[]` gives a page without hits. `total` is not
// derived from it: a caller that changes the hits must pass a matching total, or may leave them
// apart to act as one page of a longer result.
inline std::string modrinth_search(const std::string& hits = "[" + modrinth_hit() + "]", int total = 1) {
  return R"({"hits":)" + hits + R"(,"offset":0,"limit":20,"total_hits":)" + std::to_string(total) + "}";
}

// One project (Project), every documented field present.
inline std::string modrinth_project() {
  // The shape differs from a search hit in ways a reader must not mix up: the project's id is
  // under `id` and not `project_id`, `versions` holds version ids while the game versions have
  // their own key, `license` is an object and not a text, and the dates are `published` and
  // `updated`. Several optional values are null here.
  return R"({"slug":"my_project","title":"My Project","description":"A short description",)"
         R"("categories":["technology","adventure","fabric"],"client_side":"required","server_side":"optional",)"
         R"("body":"A long body describing my project in detail","status":"approved","requested_status":null,)"
         R"("additional_categories":["technology","adventure","fabric"],)"
         R"("issues_url":"https://github.com/my_user/my_project/issues","source_url":"https://github.com/my_user/my_project",)"
         R"("wiki_url":"https://github.com/my_user/my_project/wiki","discord_url":"https://discord.gg/AaBbCcDd",)"
         R"("donation_urls":[{"id":"patreon","platform":"Patreon","url":"https://www.patreon.com/my_user"}],)"
         R"("project_type":"mod","downloads":0,)"
         R"("icon_url":"https://cdn.modrinth.com/data/AABBCCDD/b46513nd83hb4792a9a0e1fn28fgi6090c1842639.png",)"
         R"("color":8703084,"thread_id":"TTUUVVWW","monetization_status":"monetized","id":"AABBCCDD","team":"MMNNOOPP",)"
         R"("body_url":null,"moderator_message":null,"published":"2023-01-02T03:04:05.678901Z",)"
         R"("updated":"2023-02-03T04:05:06.789012Z","approved":null,"queued":null,"followers":0,)"
         R"("license":{"id":"LGPL-3.0-or-later","name":"GNU Lesser General Public License v3 or later","url":null},)"
         R"("versions":["IIJJKKLL","QQRRSSTT"],"game_versions":["1.19","1.19.1","1.19.2","1.19.3"],)"
         R"("loaders":["forge","fabric","quilt"],)"
         R"("gallery":[{"url":"https://cdn.modrinth.com/data/AABBCCDD/images/009b7d8d6e8bf04968a29421117c59b3efe2351a.png",)"
         R"("featured":true,"title":"My awesome screenshot!",)"
         R"("description":"This awesome screenshot shows all of the blocks in my mod!",)"
         R"("created":"2023-01-02T03:04:05Z","ordering":0}]})";
}

inline std::string modrinth_file(const std::string& url = "https://cdn.modrinth.com/data/AABBCCDD/versions/1.0.0/my_file.jar",
                                 bool primary = false) {
  // `url` goes between quotes of the template, so it is passed bare. The parentheses around the
  // choice of true or false are needed because + binds tighter than ?: does. Hashes, file name and
  // size are fixed, so two files built here differ only in address and primary flag.
  return R"({"hashes":{"sha512":"93ecf5fe02914fb53d94aa3d28c1fb562e23985f8e4d48b9038422798618761fe208a31ca9b723667a4e05de0d91a3f86bcd8d018f6a686c39550e21b198d96f",)"
         R"("sha1":"c84dd4b3580c02b79958a0590afd5783d80ef504"},"url":")" +
         url + R"(","filename":"my_file.jar","primary":)" + (primary ? "true" : "false") +
         R"(,"size":1097270,"file_type":"required-resource-pack"})";
}

// One version (Version); `date` is the value of "date_published" as JSON text.
inline std::string modrinth_version(const std::string& id = "IIJJKKLL",
                                    const std::string& date = R"("2023-04-05T06:07:08.123456Z")",
                                    const std::string& files = "[" + modrinth_file() + "]") {
  // `id` is passed bare, but `date` and `files` are raw JSON: a date brings its own quotes and the
  // files their brackets. Passing `null` as the date therefore yields `"date_published":null`,
  // which a quoted slot could not express.
  return R"({"name":"Version 1.0.0","version_number":"1.0.0","changelog":"List of changes in this version: ...",)"
         R"("dependencies":[{"version_id":"IIJJKKLL","project_id":"QQRRSSTT",)"
         R"("file_name":"sodium-fabric-mc1.19-0.4.2+build.16.jar","dependency_type":"required"}],)"
         R"("game_versions":["1.16.5","1.17.1"],"version_type":"release","loaders":["fabric","forge"],)"
         R"("featured":true,"status":"listed","requested_status":null,"id":")" +
         id + R"(","project_id":"AABBCCDD","author_id":"EEFFGGHH","date_published":)" + date +
         R"(,"downloads":0,"changelog_url":null,"files":)" + files + "}";
}

// One CurseForge file with its usual fields.
inline std::string curseforge_file(unsigned long long id = 4567890, const std::string& file_name = "jei-1.20.1-forge-15.2.0.27.jar",
                                   const std::string& download_url = "\"https://edge.forgecdn.net/files/4567/890/jei-1.20.1-forge-15.2.0.27.jar\"",
                                   const std::string& date = R"("2023-08-10T12:00:00.123Z")") {
  // `file_name` is passed bare, while `download_url` and `date` are raw JSON, so a caller can send
  // null, an empty text in quotes or a value of the wrong type. The display name does not follow
  // `file_name`. `gameVersions` mixes a loader, a game version and the two sides in one list,
  // which code that looks for a loader or version has to sort out.
  return R"({"id":)" + std::to_string(id) + R"(,"gameId":432,"modId":238222,"isAvailable":true,)"
         R"("displayName":"jei-1.20.1-forge-15.2.0.27","fileName":")" + file_name +
         R"(","releaseType":1,"fileStatus":4,)"
         R"("hashes":[{"value":"2a7ae8e4e2d1f1bc1d2b7e7b2d86d19d0ff1a0c1","algo":1},{"value":"0f2b7c2f6b9a1c9e4f0f1c2d3e4f5a6b","algo":2}],)"
         R"("fileDate":)" + date + R"(,"fileLength":1344521,"downloadCount":100,"downloadUrl":)" + download_url +
         R"(,"gameVersions":["Forge","1.20.1","Client","Server"],)"
         R"("sortableGameVersions":[{"gameVersionName":"1.20.1","gameVersionPadded":"0000000001.0000000020.0000000001",)"
         R"("gameVersion":"1.20.1","gameVersionReleaseDate":"2023-06-12T00:00:00Z","gameVersionTypeId":75125}],)"
         R"("dependencies":[{"modId":306612,"relationType":3}],"alternateFileId":0,"isServerPack":false,)"
         R"("fileFingerprint":1234567890,"modules":[{"name":"META-INF","fingerprint":1}]})";
}

// `name` is passed bare and `id` changes only the entry's own id; the `modId` inside the logo
// stays 238222. The links cover three forms: an address, an empty text for `wikiUrl` and null for
// `sourceUrl`. The record tests compare these values literally, so a change here needs the same
// change there.
inline std::string curseforge_entry(unsigned long long id = 238222, const std::string& name = "Just Enough Items (JEI)") {
  return R"({"id":)" + std::to_string(id) + R"(,"gameId":432,"name":")" + name +
         R"(","slug":"jei","links":{"websiteUrl":"https://www.curseforge.com/minecraft/mc-mods/jei",)"
         R"("wikiUrl":"","issuesUrl":"https://github.com/mezz/JustEnoughItems/issues","sourceUrl":null},)"
         R"("summary":"View Items and Recipes","status":4,"downloadCount":300000000,"isFeatured":false,)"
         R"("primaryCategoryId":423,"categories":[{"id":423,"gameId":432,"name":"Map and Information"}],"classId":6,)"
         R"("authors":[{"id":1,"name":"mezz","url":"https://www.curseforge.com/members/mezz"}],)"
         R"("logo":{"id":1,"modId":238222,"title":"logo","thumbnailUrl":"https://media.forgecdn.net/avatars/thumbnails/1/1/256/256/x.png"},)"
         R"("screenshots":[],"mainFileId":4567890,"latestFiles":[],)"
         R"("latestFilesIndexes":[{"gameVersion":"1.20.1","fileId":4567890,"filename":"jei.jar","releaseType":1,"modLoader":1}],)"
         R"("dateCreated":"2015-11-23T21:21:34.653Z","dateModified":"2023-08-10T12:00:00.123Z",)"
         R"("dateReleased":"2023-08-10T12:00:00.123Z","allowModDistribution":true,"gamePopularityRank":1,)"
         R"("isAvailable":true,"thumbsUpCount":0})";
}

// `data` is the whole array with its brackets. `total` fills only `totalCount`; `resultCount`
// stays 1 and `pageSize` 50 whatever the array holds. A total of 120 with one entry thus looks
// like the first of three pages.
inline std::string curseforge_page(const std::string& data, unsigned long long total) {
  return R"({"data":)" + data + R"(,"pagination":{"index":0,"pageSize":50,"resultCount":1,"totalCount":)" +
         std::to_string(total) + "}}";
}

}  // namespace kvr_testing::bodies
