// The start-up and window rules against a shell that records what it is asked to do.
#include <fstream>
#include <set>

#include "desktop_app.hpp"
#include "gtk_shell.hpp"
#include "harness.hpp"
#include "page_assets.hpp"

namespace kvr_desktop::testing {
namespace {

// Carries out nothing on screen: each window call is noted in `calls` as a verb and a label, in
// order, so a test can compare whole sequences. `windows` and `tray` follow those calls, so later
// questions from the application get answers that fit what it did before.
class FakeShell final : public Shell {
 public:
  bool window_exists(std::string_view label) override { return windows.count(std::string(label)) > 0; }
  // The attempt and its first frame are recorded before the failure is decided, so a refused
  // creation can still be seen. The label enters `windows` only on success.
  ShellResult create_window(const WindowDefinition& d) override {
    calls.push_back("create " + d.label);
    first_frames.push_back(d.first_frame);
    if (fail_create) return std::unexpected(std::string("no display"));
    windows.insert(d.label);
    last_definition = d;
    return {};
  }
  ShellResult restore_window_state(std::string_view l) override { return record("restore", l, fail_restore); }
  ShellResult show_window(std::string_view l) override { return record("show", l); }
  ShellResult unminimize_window(std::string_view l) override { return record("unminimize", l); }
  ShellResult focus_window(std::string_view l) override { return record("focus", l); }
  // Forgets the window and logs the call, but does not report back to the application. Tests that
  // care about the last window going call `on_exit_requested` themselves.
  ShellResult destroy_window(std::string_view l) override {
    windows.erase(std::string(l));
    return record("destroy", l);
  }
  ShellResult minimize_window(std::string_view l) override { return record("minimize", l); }
  bool system_prefers_dark() override { return system_dark; }
  bool tray_exists(std::string_view) override { return tray; }
  bool tray_host_available() override { return tray_host; }
  // On failure `tray` stays false, so `tray_exists` keeps answering no and a later sync has a
  // reason to try again.
  ShellResult create_tray(const TrayDescription& description) override {
    calls.push_back("tray+");
    if (fail_tray) return std::unexpected(std::string("no host"));
    tray = true;
    tray_description = description;
    return {};
  }
  void remove_tray(std::string_view) override {
    calls.push_back("tray-");
    tray = false;
  }
  // Only notes the code. The test goes on running and can read which code was asked for; an empty
  // `exit_code` means no exit was requested.
  void exit(int code) override { exit_code = code; }
  // Parses the payload at once, so an event whose text is not valid JSON throws here instead of
  // being stored.
  void emit(std::string_view event, std::string_view payload) override {
    events.emplace_back(std::string(event), nlohmann::json::parse(payload));
  }
  DialogOutcome run_dialog(const DialogRequest&) override { return std::optional<std::filesystem::path>{}; }
  // There is no event loop, so posted work runs before `post` returns. Tests can therefore check
  // its effects straight away, without waiting.
  void post(std::function<void()> work) override { work(); }

  // Shared by the simple window calls. The call is logged before the failure is returned, so a
  // failed step still has its place in the sequence.
  ShellResult record(const std::string& what, std::string_view label, bool fail = false) {
    calls.push_back(what + " " + std::string(label));
    if (fail) return std::unexpected(std::string("failed"));
    return {};
  }

  std::set<std::string> windows;
  std::vector<std::string> calls;
  // Tests may switch these between two calls on the same shell, for example to let a tray creation
  // fail once and succeed on the next sync.
  bool tray = false, fail_create = false, fail_restore = false, fail_tray = false;
  bool tray_host = true, system_dark = false;
  // Gets an entry for every creation attempt, whereas `last_definition` is set only by one that
  // succeeded.
  std::vector<std::optional<FirstFrame>> first_frames;
  std::optional<WindowDefinition> last_definition;
  std::optional<TrayDescription> tray_description;
  std::optional<int> exit_code;
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

// The order of the members matters: `context` is built from `assets`, and `app` from `shell` and
// `context`. Members are destroyed in reverse, so the hold on the application is given up before
// the shell and context it was built with, and the folder goes last.
struct App {
  TempDir dir;
  FakeShell shell;
  PageAssetTable assets{embedded_page_assets()};
  AppContext context = build_app_context(assets);
  std::shared_ptr<DesktopApp> app;

  // Builds the application without starting it. Tests use the gap before `start()` to write a
  // `config.toml` into the data root, which the start then reads.
  App() {
    StartOptions o;
    o.data_root = dir.path() / "data";
    o.cache_root = dir.path() / "cache";
    app = std::make_shared<DesktopApp>(shell, context, o);
  }
  // Changes the setting in the live state, so `start()` must have run first. The ASSERT leaves
  // only this helper when it fails; the calling test carries on.
  void close_action(const std::string& action) {
    ASSERT_TRUE(kvr_service::settings::patch_config(app->state()->settings, {{"ui", {{"closeAction", action}}}}));
  }
};

TEST(DesktopApp, TheContextDeclaresOneHiddenFramelessWindow) {
  App a;
  ASSERT_EQ(a.context.windows.size(), 1U);
  const auto& w = a.context.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "KVR");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1180, 760));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(900, 600));
  EXPECT_FALSE(w.decorations);
  // The window is declared hidden so that `start()` can restore its saved state before showing it;
  // a window visible from its creation could be seen jumping into place.
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(w.url, "kavrel://app/index.html");
}

TEST(DesktopApp, StartShowsTheWindowRegistersTheStateAndMakesTheTray) {
  App a;
  EXPECT_TRUE(a.app->close_keeps_running()) << "before the state exists the defaults hold";
  a.app->start();
  // The whole sequence is compared, so an extra call or a swapped pair fails too. Restoring has to
  // stand between creating and showing.
  EXPECT_EQ(a.shell.calls, (std::vector<std::string>{"create main", "restore main", "show main", "tray+"}));
  ASSERT_TRUE(a.shell.tray_description);
  EXPECT_EQ(a.shell.tray_description->id, "main-tray");
  EXPECT_EQ(a.shell.tray_description->tooltip, "Kavrel");
  ASSERT_EQ(a.shell.tray_description->menu.size(), 2U);
  EXPECT_EQ(a.shell.tray_description->menu[0].id, "tray-show");
  EXPECT_EQ(a.shell.tray_description->menu[0].text, "显示主界面");
  EXPECT_EQ(a.shell.tray_description->menu[1].id, "tray-quit");
  EXPECT_EQ(a.shell.tray_description->menu[1].text, "退出 Kavrel");
  EXPECT_FALSE(a.shell.tray_description->menu_on_left_click);
  EXPECT_TRUE(a.app->state());
}

TEST(DesktopApp, WithoutRememberWindowNoRestoreIsAskedFor) {
  App a;
  std::filesystem::create_directories(a.dir.path() / "data");
  // Has to be written before `start()`, where the state and the settings are first read. Compared
  // with the default sequence, only the restore call drops out.
  std::ofstream(a.dir.path() / "data" / "config.toml") << "schemaVersion = 1\n[ui]\nrememberWindow = false\n";
  a.app->start();
  EXPECT_EQ(a.shell.calls, (std::vector<std::string>{"create main", "show main", "tray+"}));
}

TEST(DesktopApp, CloseInBackgroundDestroysTheWindowAndSecondStartBringsItBack) {
  App a;
  a.app->start();
  a.shell.calls.clear();
  // False tells the shell not to close the window on its own: the application has already
  // destroyed it, and the tray icon remains as the way back.
  EXPECT_FALSE(a.app->on_close_requested("main"));
  EXPECT_FALSE(a.shell.window_exists("main"));
  EXPECT_TRUE(a.shell.tray);
  EXPECT_FALSE(a.app->on_exit_requested(std::nullopt)) << "the last window going does not end the program";
  EXPECT_TRUE(a.app->on_close_requested("other")) << "other windows close as usual";

  a.shell.calls.clear();
  a.app->on_second_instance();
  // The window was destroyed, so it is made anew and restored, then focused because the user asked
  // for it. The tray click below finds the window still there and so only unminimizes, shows and
  // focuses it.
  EXPECT_EQ(a.shell.calls, (std::vector<std::string>{"create main", "restore main", "show main", "focus main"}));
  a.shell.calls.clear();
  a.app->on_tray_icon_click(true, true);
  EXPECT_EQ(a.shell.calls, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  a.shell.calls.clear();
  // Both flags must be true for a click to count. With either one false, or with a menu id that is
  // not known, no window call may follow.
  a.app->on_tray_icon_click(false, true);
  a.app->on_tray_icon_click(true, false);
  a.app->on_tray_menu("tray-unknown");
  EXPECT_TRUE(a.shell.calls.empty());

  a.app->on_tray_menu("tray-quit");
  EXPECT_EQ(a.shell.exit_code, 0);
  EXPECT_TRUE(a.app->on_exit_requested(0)) << "an exit with a code is never refused";
}

TEST(DesktopApp, TheCloseActionIsReadFreshAndTheTrayFollowsIt) {
  App a;
  a.app->start();
  a.close_action("quit");
  // No restart and no sync lies between the change and this call, so the answer must come from the
  // current setting and not from a value kept since the start. With `quit`, losing the last window
  // may end the program as well.
  EXPECT_TRUE(a.app->on_close_requested("main"));
  EXPECT_TRUE(a.app->on_exit_requested(std::nullopt));
  a.shell.calls.clear();
  // Called twice on purpose: the second call finds the tray already as the setting wants it and
  // must do nothing, so a single `tray-` is expected. The pair after the change back checks the
  // same for `tray+`.
  a.app->sync_tray_icon();
  a.app->sync_tray_icon();
  EXPECT_EQ(a.shell.calls, (std::vector<std::string>{"tray-"}));
  a.close_action("background");
  a.app->sync_tray_icon();
  a.app->sync_tray_icon();
  EXPECT_EQ(a.shell.calls, (std::vector<std::string>{"tray-", "tray+"}));
}

TEST(DesktopApp, FailuresAreAbsorbed) {
  App a;
  a.shell.fail_tray = true;
  a.shell.fail_restore = true;
  a.app->start();
  EXPECT_FALSE(a.shell.tray);
  EXPECT_TRUE(a.shell.window_exists("main")) << "a failed restore still shows the window";
  a.shell.fail_tray = false;
  a.app->sync_tray_icon();
  EXPECT_TRUE(a.shell.tray) << "the next sync tries again";

  // Closing to the background destroys the window, so `show_main_window` must create it again and
  // runs into the failure. It has to return normally and leave no window registered.
  EXPECT_FALSE(a.app->on_close_requested("main"));
  a.shell.fail_create = true;
  a.app->show_main_window();
  EXPECT_FALSE(a.shell.window_exists("main"));
}

TEST(DesktopApp, PageCallsReachTheDispatcherAndUnknownNamesAreRefused) {
  App a;
  a.app->start();
  std::vector<Answer> answers;
  a.app->on_invoke({"ping", {{"message", "x"}}, [&](Answer r) { answers.push_back(r); }});
  a.app->on_invoke({"nope", {}, [&](Answer r) { answers.push_back(r); }});
  // Both answers are there as soon as `on_invoke` returns, in the order of the calls. The unknown
  // name is answered too, as a JSON string marked not ok, so the page is not left waiting.
  ASSERT_EQ(answers.size(), 2U);
  EXPECT_EQ(answers[0].json, "\"pong: x\"");
  EXPECT_EQ(answers[1].json, "\"Command nope not found\"");
  EXPECT_FALSE(answers[1].ok);
}

TEST(DesktopApp, CloseInBackgroundWithoutATrayHostMinimisesInstead) {
  App a;
  a.shell.tray_host = false;
  a.app->start();
  a.shell.calls.clear();
  // Hidden with no icon to bring it back, the program could only be ended with kill.
  EXPECT_FALSE(a.app->on_close_requested("main"));
  // Minimising is the only call made: the window is neither destroyed nor hidden, so the desktop
  // can still bring it back.
  EXPECT_EQ(a.shell.calls, (std::vector<std::string>{"minimize main"}));
  EXPECT_TRUE(a.shell.window_exists("main"));
  a.close_action("quit");
  EXPECT_TRUE(a.app->on_close_requested("main")) << "quit closes whatever the tray";
}

TEST(DesktopApp, TheWindowIsMadeInTheStoredThemeAndMadeAgainInTheCurrentOne) {
  App a;
  std::filesystem::create_directories(a.dir.path() / "data");
  std::ofstream(a.dir.path() / "data" / "config.toml") << "schemaVersion = 1\n[ui]\nthemeMode = \"dark\"\naccent = \"sky\"\n";
  a.app->start();
  ASSERT_EQ(a.shell.first_frames.size(), 1U);
  EXPECT_EQ(a.shell.first_frames[0], (FirstFrame{"#14171A", true}));

  // Mode and accent change while the program runs. The window is then closed to the background and
  // made again by the second start, so the second frame shows whether the colours are worked out
  // anew for each creation.
  ASSERT_TRUE(kvr_service::settings::patch_config(a.app->state()->settings, {{"ui", {{"themeMode", "system"}, {"accent", "mint"}}}}));
  a.shell.system_dark = false;
  EXPECT_FALSE(a.app->on_close_requested("main"));
  a.app->on_second_instance();
  ASSERT_EQ(a.shell.first_frames.size(), 2U);
  EXPECT_EQ(a.shell.first_frames[1], (FirstFrame{"#F3F9F5", false}));
}

TEST(DesktopApp, FirstFrameFollowsModeSystemAndAccent) {
  using kvr_core::Accent;
  using kvr_core::ThemeMode;
  struct Case {
    // Counts only when the mode is `System`. The first two rows set it against a fixed mode to
    // show that it is then ignored.
    ThemeMode mode;
    bool system_dark;
    Accent accent;
    std::optional<std::string> custom;
    FirstFrame frame;
  };
  // For `#ff0000` in light mode, green and blue are 0.94 * 255 = 239.7, rounded to 240 or `f0`,
  // while red stays at 255: `#fff0f0`. Hex digits may be in either case. An unreadable custom
  // colour still gives a tinted surface, `#22201a`, and not the plain yellow dark one, `#171614`.
  const Case cases[] = {
      {ThemeMode::Light, true, Accent::Yellow, std::nullopt, {"#FAF7EC", false}},
      {ThemeMode::Dark, false, Accent::Yellow, std::nullopt, {"#171614", true}},
      {ThemeMode::System, true, Accent::Sakura, std::nullopt, {"#191416", true}},
      {ThemeMode::System, false, Accent::Graphite, std::nullopt, {"#F6F6F4", false}},
      // A custom accent tints the surfaces as the page does: 94 % white, or 92 % near-black.
      {ThemeMode::Light, false, Accent::Yellow, "#ff0000", {"#fff0f0", false}},
      {ThemeMode::Dark, false, Accent::Yellow, "#FF0000", {"#230f0f", true}},
      {ThemeMode::Dark, false, Accent::Yellow, "nonsense", {"#22201a", true}},
  };
  for (const auto& c : cases) {
    kvr_core::UiConfig ui;
    ui.theme_mode = c.mode;
    ui.accent = c.accent;
    ui.accent_custom = c.custom;
    EXPECT_EQ(first_frame_for(ui, c.system_dark), c.frame) << c.frame.background;
  }
}

TEST(PagePainting, OnTheCpuWhenGlCanOnlyBeSoftware) {
  TempDir dir;
  const auto gpu = dir.path() / "gpu", card_only = dir.path() / "card", none = dir.path() / "none";
  std::filesystem::create_directories(gpu);
  std::filesystem::create_directories(card_only);
  std::filesystem::create_directories(none);
  // Plain one-byte files are enough here, because the folders differ only in which device names
  // they contain. `renderD128` is the name of a render node, and `gpu` is the one folder that has
  // it.
  std::ofstream(gpu / "card0").put('x');
  std::ofstream(gpu / "renderD128").put('x');
  std::ofstream(card_only / "card0").put('x');
  struct Case {
    std::filesystem::path dri;
    // Null means that the setting is absent, which is different from a text that says no, such as
    // `0` or `false`; all of these leave the choice to the folder.
    const char* software;
    bool cpu;
  };
  // The `gpu` rows vary only the setting: `1` or `true` forces the CPU although a render node
  // exists. The later rows leave it unset and vary only the folder.
  const Case cases[] = {
      {gpu, nullptr, false},
      {gpu, "", false},
      {gpu, "0", false},
      {gpu, "false", false},
      {gpu, "1", true},
      {gpu, "true", true},
      // A display-only device cannot render; without any folder there is no GPU at all.
      {card_only, nullptr, true},
      {none, nullptr, true},
      {dir.path() / "missing", nullptr, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_paints_on_cpu(c.dri, c.software), c.cpu) << c.dri << " " << (c.software ? c.software : "(unset)");
}

}  // namespace
}  // namespace kvr_desktop::testing
