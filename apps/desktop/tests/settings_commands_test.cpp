// The settings and background commands over the real settings service and real files.
#include <fstream>
#include <sstream>

#include "commands.hpp"
#include "harness.hpp"

namespace kvr_desktop::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(SettingsCommands, PatchAndResetFollowUpWithTheTrayOnlyOnSuccess) {
  Harness h;
  auto got = h.ok("config_get");
  EXPECT_EQ(got["ui"]["closeAction"], "background");

  // The patch nests section, then key, and names just ui.closeAction. The answer is the settings
  // as they stand after the change, so it can be read the same way as config_get's.
  auto patched = h.ok("config_patch", {{"patch", {{"ui", {{"closeAction", "quit"}}}}}});
  EXPECT_EQ(patched["ui"]["closeAction"], "quit");
  EXPECT_EQ(h.app->tray_syncs, 1);
  // The answer alone would not prove the change took hold. This reads the live state the shell
  // works from, and the next check reads the saved file.
  EXPECT_FALSE(settings_shell(*h.state).close_in_background);
  EXPECT_NE(slurp(h.state->dirs.root / "config.toml").find("closeAction = \"quit\""), std::string::npos);

  // Text is no valid value for download.concurrency. The refusal comes back as an error object
  // with a title, and the tray count stays at the 1 left by the accepted patch.
  auto refused = h.err("config_patch", {{"patch", {{"download", {{"concurrency", "many"}}}}}});
  EXPECT_EQ(refused["title"], "设置值不合法");
  EXPECT_EQ(h.app->tray_syncs, 1) << "a refused patch changes nothing";

  auto reset = h.ok("config_reset");
  EXPECT_EQ(reset["ui"]["closeAction"], "background");
  // A reset counts as a change like a patch does: one sync from the patch plus one from the reset
  // makes 2.
  EXPECT_EQ(h.app->tray_syncs, 2);
}

// The settings travel as their record's own text: sections in the record's order, each
// section's keys in its table order, for every command that answers them.
TEST(SettingsCommands, AnswersKeepTheSettingsRecordsKeyOrder) {
  Harness h;
  // ordered_json keeps keys in the order of the parsed text. The plain json type sorts them by
  // name, so parsing into it would hide a wrong order.
  auto keys = [](const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
  };
  // The default settings as text serve twice: to check the section list itself before relying on
  // it, and at the end, when the settings should be back to the defaults.
  const auto expected = *kvr_service::settings::config_json_text(kvr_core::default_config());
  const std::vector<std::string> sections{"schemaVersion", "mirror", "download", "java", "launch", "ui", "log", "update"};
  ASSERT_EQ(keys(nlohmann::ordered_json::parse(expected)), sections);

  const auto other = h.dir.path() / "other.toml";
  // Taken before any command runs, so the export holds the starting settings. The temporary stream
  // closes at the end of this statement, which puts the whole text on disk before the import reads
  // it.
  std::ofstream(other) << *kvr_service::settings::config_export_text(h.state->settings);
  h.app->answers.push_back(std::optional<fs::path>{other});
  // The rows share one harness and run in order: the patch moves closeAction to quit, the reset
  // takes it back, and the import loads the export made above. The one queued dialog answer is
  // meant for that last row.
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"config_get", json::object()},
           {"config_patch", {{"patch", {{"ui", {{"closeAction", "quit"}}}}}}},
           {"config_reset", json::object()},
           {"config_import", json::object()},
       }) {
    // Uses call because it gives the raw answer text. Comparing text covers key order, which
    // comparing parsed objects would not.
    auto a = h.call(name, args);
    ASSERT_TRUE(a && a->ok) << name;
    // Read after the command, so each row is held against the settings it left behind; after the
    // patch that is the text with quit, not the default one.
    const auto current = *kvr_service::settings::config_json_text(kvr_service::settings::read_config_snapshot(h.state->settings));
    EXPECT_EQ(a->json, current) << name;
    EXPECT_EQ(keys(nlohmann::ordered_json::parse(a->json)), sections) << name;
  }
  EXPECT_EQ(h.call("config_get")->json, expected);
}

TEST(SettingsCommands, ExportAndImportThroughTheDialogs) {
  Harness h;
  const auto file = h.dir.path() / "out" / "kvr-config.toml";
  fs::create_directories(file.parent_path());
  // The target already exists with other content. The check below that the file starts with
  // schemaVersion would fail if the export were appended to it.
  std::ofstream(file) << "old content that is longer than nothing";

  // Each dialog takes one queued answer: a path stands for a chosen file, an unexpected for a
  // dialog that could not open. With nothing queued the dialog counts as cancelled, which the two
  // null answers below rely on.
  h.app->answers.push_back(std::optional<fs::path>{file});
  EXPECT_EQ(h.ok("config_export"), file.string());
  ASSERT_EQ(h.app->requests.size(), 1U);
  EXPECT_EQ(h.app->requests[0].kind, DialogKind::SaveFile);
  EXPECT_EQ(h.app->requests[0].proposed_name, "kvr-config.toml");
  EXPECT_EQ(h.app->requests[0].filter->name, "KVR 设置");
  EXPECT_EQ(h.app->requests[0].filter->extensions, std::vector<std::string>{"toml"});
  const std::string exported = slurp(file);
  // rfind with position 0 can match only at the very start, so this is a starts-with test.
  EXPECT_EQ(exported.rfind("schemaVersion = 1", 0), 0U) << exported;

  // Cancelled dialogs answer null and change nothing.
  EXPECT_TRUE(h.ok("config_export").is_null());
  EXPECT_TRUE(h.ok("config_import").is_null());

  // A dialog that fails is an error, unlike a cancelled one. The command supplies the title and
  // passes the dialog's own text on as the message.
  h.app->answers.push_back(std::unexpected(std::string("no portal")));
  auto e = h.err("config_export");
  EXPECT_EQ(e["title"], "打开保存对话框失败");
  EXPECT_EQ(e["message"], "no portal");
  // Queued again because the export above has used up the first failure.
  h.app->answers.push_back(std::unexpected(std::string("no portal")));
  EXPECT_EQ(h.err("config_import")["title"], "打开文件选择器失败");

  // An import of a file whose log level and close action differ.
  std::string changed = exported;
  // 26 is the length of the replaced text: 11 for closeAction, 3 for the equals sign with its
  // spaces, 12 for background with its quotes. If the text were not found, replace would throw, so
  // the test cannot go on with an unchanged file.
  changed.replace(changed.find("closeAction = \"background\""), 26, "closeAction = \"quit\"");
  const auto other = h.dir.path() / "other.toml";
  std::ofstream(other) << changed;
  h.app->answers.push_back(std::optional<fs::path>{other});
  auto imported = h.ok("config_import");
  EXPECT_EQ(imported["ui"]["closeAction"], "quit");
  EXPECT_EQ(h.app->tray_syncs, 0) << "the import leaves the tray to the next change";
  // The state already follows the imported value even though no tray sync has run.
  EXPECT_FALSE(settings_shell(*h.state).close_in_background);

  const auto not_ours = h.dir.path() / "not-ours.toml";
  // Well-formed TOML, but without the schemaVersion line that an export starts with. It must be
  // refused rather than merged in.
  std::ofstream(not_ours) << "[ui]\nthemeMode = \"dark\"\n";
  h.app->answers.push_back(std::optional<fs::path>{not_ours});
  EXPECT_EQ(h.err("config_import")["title"], "这不是 KVR 的设置文件");
}

TEST(SettingsCommands, BackgroundPickRecordsTheNameAndReplacesTheOldPicture) {
  Harness h;
  // The upper-case ending is deliberate: the recorded name below is background.png, so the ending
  // is lowered and the picked file's own name is dropped.
  const auto png = h.dir.path() / "Wall.PNG";
  std::ofstream(png, std::ios::binary) << "\x89PNG....";
  const auto gif = h.dir.path() / "a.gif";
  std::ofstream(gif, std::ios::binary) << "GIF89a";

  // Having no picture is an ordinary answer, null, and not an error.
  EXPECT_TRUE(h.ok("background_image").is_null());
  h.app->answers.push_back(std::optional<fs::path>{png});
  auto url = h.ok("background_pick");
  EXPECT_EQ(url.get<std::string>().rfind("data:image/png;base64,", 0), 0U);
  EXPECT_EQ(h.app->requests.back().filter->name, "图片");
  EXPECT_EQ(h.ok("config_get")["ui"]["backgroundImage"], "background.png");
  // The pick and a later read must give the same URL, since the second is served from the stored
  // copy.
  EXPECT_EQ(h.ok("background_image"), url);

  h.app->answers.push_back(std::optional<fs::path>{gif});
  // The 6 bytes of GIF89a make exactly 8 base64 characters without padding, so the whole URL can
  // be compared.
  EXPECT_EQ(h.ok("background_pick"), "data:image/gif;base64,R0lGODlh");
  // The new picture has another ending and so another file name. Writing it does not overwrite
  // background.png, which has to be removed separately; the folder must end up with one file.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(h.state->dirs.root / "background")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"background.gif"});

  // Cancelled: nothing changes.
  EXPECT_TRUE(h.ok("background_pick").is_null());
  EXPECT_EQ(h.ok("config_get")["ui"]["backgroundImage"], "background.gif");

  // A recorded name whose file is gone answers null.
  fs::remove(h.state->dirs.root / "background" / "background.gif");
  // The setting still names background.gif here; the missing file alone turns the answer into
  // null.
  EXPECT_TRUE(h.ok("background_image").is_null());

  // Clearing has to work although the file is already gone, and it resets the recorded name to
  // null.
  EXPECT_TRUE(h.ok("background_clear").is_null());
  EXPECT_TRUE(h.ok("config_get")["ui"]["backgroundImage"].is_null());
}

TEST(SettingsCommands, BackgroundPickKeepsTheOldPictureWhenTheSettingCannotBeSaved) {
  Harness h;
  const auto png = h.dir.path() / "a.png";
  std::ofstream(png, std::ios::binary) << "png";
  h.app->answers.push_back(std::optional<fs::path>{png});
  ASSERT_TRUE(h.ok("background_pick").is_string());
  // A non-empty folder where the settings file goes makes every save fail.
  fs::remove(h.state->dirs.root / "config.toml");
  // The first pick saved config.toml, so that file had to be removed before a folder could take
  // its name.
  fs::create_directories(h.state->dirs.root / "config.toml" / "keep");
  const auto jpg = h.dir.path() / "b.jpg";
  std::ofstream(jpg, std::ios::binary) << "jpg";
  h.app->answers.push_back(std::optional<fs::path>{jpg});
  auto e = h.err("background_pick");
  EXPECT_TRUE(e.is_object());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(h.state->dirs.root / "background")) names.push_back(entry.path().filename());
  // Checks both halves of the failed pick: the old picture was not deleted, and no background.jpg
  // was left beside it.
  EXPECT_EQ(names, std::vector<std::string>{"background.png"});
  // The live settings must still name the old picture, or this would answer null.
  EXPECT_EQ(h.ok("background_image").get<std::string>().rfind("data:image/png;base64,", 0), 0U);
}

TEST(StartUp, AMalformedSettingsFileCostsOnlyItselfAndIsKeptUntilMovedAside) {
  TempDir dir;
  const auto root = dir.path() / "data";
  fs::create_directories(root);
  const std::string bad = "this is [not toml\n";
  std::ofstream(root / "config.toml") << bad;
  // Both roots lie in the temporary folder, so the test leaves the user's own settings and cache
  // alone.
  StartOptions o;
  o.data_root = root;
  o.cache_root = dir.path() / "cache";
  auto state = init_app_state(o);
  // True is the default, closeAction background: the unreadable file is passed over and start-up
  // goes on.
  EXPECT_TRUE(settings_shell(*state).close_in_background);
  EXPECT_EQ(slurp(root / "config.toml"), bad) << "start-up writes nothing";

  // The first save moves the unreadable file aside instead of destroying it.
  ASSERT_TRUE(kvr_service::settings::reset_config(state->settings));
  // Starts as false so that finding no moved file fails as well. The name is matched by prefix
  // because its ending varies, and the content must equal the bad text exactly.
  bool kept = false;
  for (const auto& e : fs::directory_iterator(root))
    if (e.path().filename().string().rfind("config.toml.broken-", 0) == 0) kept = slurp(e.path()) == bad;
  EXPECT_TRUE(kept);
}

TEST(StartUp, AFirstStartCreatesThePrivateDataRootAndWritesNoFile) {
  TempDir dir;
  StartOptions o;
  // Neither a nor b exists yet, so the missing parent has to be created too.
  o.data_root = dir.path() / "a" / "b";
  o.cache_root = dir.path() / "cache";
  auto state = init_app_state(o);
  EXPECT_TRUE(fs::is_directory(*o.data_root));
  EXPECT_TRUE(fs::is_empty(*o.data_root));
  EXPECT_FALSE(fs::exists(*o.cache_root)) << "the cache root is made when first needed";

  // A data root below a file cannot be made: the state still comes up on the defaults.
  std::ofstream(dir.path() / "file") << "x";
  // A path below a regular file fails for every user, root included, which a folder without write
  // permission would not.
  o.data_root = dir.path() / "file" / "data";
  auto fallback = init_app_state(o);
  // The requested root stays recorded as it was given; start-up does not switch to another folder.
  EXPECT_EQ(fallback->dirs.root, *o.data_root);
  EXPECT_FALSE(fs::exists(*o.data_root));
  EXPECT_TRUE(settings_shell(*fallback).remember_window);
}

}  // namespace
}  // namespace kvr_desktop::testing
