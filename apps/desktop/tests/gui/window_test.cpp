// The real window under Xvfb: GTK, WebKitGTK and our page, driven in this process; second starts
// and start failures through the real kavrel binary.
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <fstream>
#include <thread>

#include <httplib.h>

#include "desktop_app.hpp"
#include "gtk_shell.hpp"
#include "harness.hpp"
#include "page_assets.hpp"
#include "single_instance.hpp"

// Last: Xlib's macros must not reach the headers above.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace kvr_desktop::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Spins the main loop until `done` holds or the time is up.
template <class P>
bool spin_until(P done, double seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void spin_for(double seconds) {
  spin_until([] { return false; }, seconds);
}

// Stands in for a desktop's tray host: a StatusNotifier watcher really served on the session bus
// (its name, and the object the indicator registers its item with) for as long as it lives.
class TrayHost {
 public:
  TrayHost() {
    static constexpr char kXml[] =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "</interface></node>";
    info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    id_ = g_bus_own_name(
        G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection* bus, const gchar*, gpointer data) {
          auto* self = static_cast<TrayHost*>(data);
          static const GDBusInterfaceVTable vtable{
              [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                 GDBusMethodInvocation* call, gpointer) { g_dbus_method_invocation_return_value(call, nullptr); },
              [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**, gpointer) -> GVariant* {
                const std::string p = property;
                if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
                if (p == "ProtocolVersion") return g_variant_new_int32(0);
                return g_variant_new_strv(nullptr, 0);
              },
              nullptr,
              {}};
          self->object_ = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", self->info_->interfaces[0], &vtable,
                                                            nullptr, nullptr, nullptr);
          self->bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
        },
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<TrayHost*>(data)->state_ = 1; },
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<TrayHost*>(data)->state_ = -1; }, this, nullptr);
  }
  ~TrayHost() {
    if (bus_ && object_) g_dbus_connection_unregister_object(bus_, object_);
    if (bus_) g_object_unref(bus_);
    g_bus_unown_name(id_);
    g_dbus_node_info_unref(info_);
  }
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;
  [[nodiscard]] bool owned() { return spin_until([&] { return state_ != 0; }, 10) && state_ == 1; }

 private:
  GDBusNodeInfo* info_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
  guint id_ = 0;
  int state_ = 0;
};

// The indicator library keeps process-wide state about the watcher and crashes when one that it
// saw goes away, so once a test has asked for the stand-in host it stays for the rest of the run;
// the test without a tray host comes before the first that asks for one.
bool tray_host_for_the_rest_of_the_run() {
  static TrayHost* host = new TrayHost();
  return host->owned();
}

// Whether the window has the property set (with at least one item).
bool has_property(Display* x, ::Window window, Atom property) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found =
      XGetWindowProperty(x, window, property, 0, 1, False, AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
      items > 0;
  if (data) XFree(data);
  return found;
}

// A real window manager (openbox) on the test's display, for what only one decides: moves,
// maximising and the double click on a frameless window.
class WindowManager {
 public:
  WindowManager() {
    // An earlier test's window manager leaves its announcement on the root window; ready() must
    // see this one's.
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XDeleteProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False));
    XSync(x, False);
    gchar* argv[] = {const_cast<gchar*>("openbox"), const_cast<gchar*>("--sm-disable"), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                       nullptr, &pid_, &error)) {
      why_ = error ? error->message : "cannot start openbox";
      if (error) g_error_free(error);
      pid_ = 0;
    }
  }
  ~WindowManager() {
    if (!pid_) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    g_spawn_close_pid(pid_);
  }
  // Running once it has announced itself on the root window.
  [[nodiscard]] bool ready() {
    if (!pid_) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    return spin_until([&] { return has_property(x, DefaultRootWindow(x), check); }, 20);
  }
  [[nodiscard]] const std::string& why() const { return why_; }

 private:
  GPid pid_ = 0;
  std::string why_;
};

// Real pointer input through the X server (XTest), as a user's mouse gives it.

// Both clicks go to the X server at once; it waits `gap_ms` before the second press, so the gap is
// the one asked for however busy this process is.
void double_click_at(int x, int y, unsigned long gap_ms) {
  Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XTestFakeMotionEvent(d, -1, x, y, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XTestFakeButtonEvent(d, 1, True, gap_ms);
  XTestFakeButtonEvent(d, 1, False, 0);
  XFlush(d);
}

// The window manager has taken the window over once it has set WM_STATE on it.
bool managed(GtkWidget* widget) {
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const ::Window xid = GDK_WINDOW_XID(gtk_widget_get_window(widget));
  const Atom wm_state = XInternAtom(x, "WM_STATE", False);
  return spin_until([&] { return has_property(x, xid, wm_state); }, 20);
}

bool dark_pixel(const guchar* p) { return p[0] < 60 && p[1] < 60 && p[2] < 60; }

class Window : public ::testing::Test {
 protected:
  TempDir dir;
  PageAssetTable assets{embedded_page_assets()};
  AppContext context = build_app_context(assets);
  std::unique_ptr<GtkShell> shell;
  std::shared_ptr<DesktopApp> app;
  std::optional<SingleInstance> guard;

  void SetUp() override {
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      const auto p = dir.path() / name;
      fs::create_directories(p);
      fs::permissions(p, fs::perms::owner_all);
      ::setenv(name, p.c_str(), 1);
    }
    ::setenv("KVR_HOME", (dir.path() / "home").c_str(), 1);
    auto made = GtkShell::create(context);
    ASSERT_TRUE(made) << made.error();
    shell = std::move(*made);
    StartOptions o;
    o.data_root = dir.path() / "home";
    o.cache_root = dir.path() / "cache";
    app = std::make_shared<DesktopApp>(*shell, context, o);
    shell->set_events(*app);
  }

  void TearDown() override {
    // The page's start-up update check may still be running: its events are dropped, and the
    // state is let go here once the check is done with it, never by the check's own thread
    // (the state owns the runtime that thread belongs to).
    std::shared_ptr<AppState> state = app ? app->state() : nullptr;
    if (app) app->detach_shell();
    app.reset();
    EXPECT_TRUE(spin_until([&] { return !state || state.use_count() == 1; }));
    state.reset();
    shell.reset();
    spin_for(0.05);
  }

  void write_settings(const std::string& toml) {
    fs::create_directories(dir.path() / "home");
    std::ofstream(dir.path() / "home" / "config.toml") << toml;
  }

  GtkWindow* main() { return shell->gtk_window("main"); }

  bool wait_for_page() {
    return spin_until([&] {
      auto* view = shell->web_view("main");
      return view && !webkit_web_view_is_loading(view) && js("return typeof window.__KVR__") == "\"object\"";
    });
  }

  // Runs an async function body in the main window's page and answers its result as JSON.
  std::string js(const std::string& body) {
    WebKitWebView* view = shell->web_view("main");
    if (!view) return "no view";
    struct Out {
      bool done = false;
      std::string json;
    } out;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Out*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) {
            char* text = jsc_value_to_json(value, 0);
            out->json = text ? text : "undefined";
            g_free(text);
            g_object_unref(value);
          } else {
            out->json = std::string("error: ") + (error ? error->message : "?");
            if (error) g_error_free(error);
          }
          out->done = true;
        },
        &out);
    spin_until([&] { return out.done; }, 30);
    return out.json;
  }

  std::string call_from_page(const std::string& cmd, const json& args, const std::string& key_expr = "window.__KVR__.key") {
    // The reply is the answer's JSON text, with the record's own key order.
    auto text = js("return await window.webkit.messageHandlers.kvr.postMessage(JSON.stringify({key: " + key_expr +
                   ", cmd: " + json(cmd).dump() + ", args: " + args.dump() + "}));");
    auto parsed = json::parse(text, nullptr, false);
    return parsed.is_string() ? parsed.get<std::string>() : text;
  }
};

TEST_F(Window, MapsFramelessAt1180By760) {
  app->start();
  ASSERT_TRUE(spin_until([&] { return main() && gtk_widget_get_mapped(GTK_WIDGET(main())); }));
  spin_for(0.3);
  int w = 0, h = 0;
  gtk_window_get_size(main(), &w, &h);
  EXPECT_EQ(w, 1180);
  EXPECT_EQ(h, 760);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main()));
  EXPECT_EQ(gdk_window_get_width(gdk), 1180);
  EXPECT_EQ(gdk_window_get_height(gdk), 760);
  EXPECT_FALSE(gtk_window_get_decorated(main()));
  EXPECT_STREQ(gtk_window_get_title(main()), "KVR");
  ASSERT_TRUE(wait_for_page());
  // Kept for review: what the window shows.
  spin_for(1.0);
  if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, 1180, 760)) {
    gdk_pixbuf_save(shot, (std::string(KVR_TEST_ARTEFACT_DIR) + "/window.png").c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
  }
}

TEST_F(Window, ThePageInvokesAndReceivesEventsInOrder) {
  app->start();
  ASSERT_TRUE(wait_for_page());
  EXPECT_EQ(call_from_page("ping", {{"message", "hi"}}), R"({"ok":"pong: hi"})");
  EXPECT_EQ(call_from_page("app_info", json::object()),
            R"({"ok":{"name":"Kavrel","version":"0.1.0","targetOs":"linux","targetArch":"x86_64","debug":false}})");
  EXPECT_EQ(call_from_page("nope", json::object()), R"({"error":"Command nope not found"})");
  EXPECT_EQ(call_from_page("ping", json::object()),
            R"({"error":"invalid args `message` for command `ping`: command ping missing required key message"})");
  EXPECT_EQ(call_from_page("account_refresh", {{"id", "x"}}).find(R"({"error":{"code":"notFound","title":"账号不存在")"), 0U);
  EXPECT_EQ(call_from_page("account_list", json::object()), R"({"ok":[]})");
  EXPECT_EQ(call_from_page("plugin:window|is_maximized", json::object()), R"({"ok":false})");
  EXPECT_EQ(call_from_page("plugin:window|maximize", json::object()), R"({"error":"Command plugin:window|maximize not allowed by ACL"})");
  EXPECT_EQ(call_from_page("plugin:dialog|open", json::object()), R"({"error":"Command plugin:dialog|open not allowed by ACL"})");
  EXPECT_EQ(call_from_page("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
            R"({"error":"Not allowed to open url file:///etc/passwd"})");

  // A call with another key is dropped: it never gets an answer.
  const auto before = shell->refused_calls();
  EXPECT_EQ(js("const p = window.webkit.messageHandlers.kvr.postMessage(JSON.stringify({key: 'guess', cmd: 'ping', args: {message: 'x'}}));"
               "return await Promise.race([p, new Promise((r) => setTimeout(() => r('pending'), 500))]);"),
            "\"pending\"");
  EXPECT_EQ(shell->refused_calls(), before + 1);

  ASSERT_EQ(js("window.__got = []; const prev = window.__KVR_EVENT__;"
               "window.__KVR_EVENT__ = (e, p) => { if (e === 'download://progress') window.__got.push(p.n); if (prev) prev(e, p); };"
               "return true;"),
            "true");
  std::thread emitter([&] {
    auto emit = make_emitter(app, std::string(kDownloadProgressEvent));
    for (int i = 0; i < 300; ++i) emit(json{{"n", i}}.dump());
  });
  emitter.join();
  ASSERT_TRUE(spin_until([&] { return js("return window.__got.length") == "300"; }));
  json got = json::parse(js("return window.__got"));
  for (int i = 0; i < 300; ++i) ASSERT_EQ(got[i], i);
}

TEST_F(Window, APageFromAnotherOriginCannotInvokeNorBeNavigatedTo) {
  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>outside</title><p>outside</p>", "text/html");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string outside = "http://127.0.0.1:" + std::to_string(port) + "/";

  app->start();
  ASSERT_TRUE(wait_for_page());
  // Our page cannot navigate the window away, and runs no inline script.
  js("location.href = " + json(outside).dump() + "; return true;");
  spin_for(1.0);
  EXPECT_EQ(std::string(webkit_web_view_get_uri(shell->web_view("main"))).rfind("kavrel://app/", 0), 0U);
  EXPECT_EQ(js("const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
               "document.head.appendChild(s); return window.__inline === undefined;"),
            "true");

  shell->load_uri_unchecked("main", outside);
  ASSERT_TRUE(spin_until([&] {
    const char* uri = webkit_web_view_get_uri(shell->web_view("main"));
    return uri && std::string(uri) == outside && !webkit_web_view_is_loading(shell->web_view("main"));
  }));
  EXPECT_EQ(js("return typeof window.__KVR__"), "\"undefined\"");
  const auto before = shell->refused_calls();
  EXPECT_EQ(call_from_page("ping", {{"message", "x"}}, "'guess'"), R"({"error":"Command ping not allowed by ACL"})");
  EXPECT_EQ(shell->refused_calls(), before + 1);
  server.stop();
  serving.join();
}

// The file chooser that the native dialog falls back to without a portal.
GtkFileChooser* open_chooser() {
  GtkFileChooser* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_FILE_CHOOSER(l->data);
  g_list_free(all);
  return found;
}

TEST_F(Window, TheFolderDialogAnswersTheChosenFolderOrNothing) {
  app->start();
  ASSERT_TRUE(spin_until([&] { return main() && gtk_widget_get_mapped(GTK_WIDGET(main())); }));
  const auto chosen = dir.path() / "chosen";
  fs::create_directories(chosen);
  for (const bool accept : {true, false}) {
    std::optional<DialogOutcome> outcome;
    std::atomic<bool> answered{false};
    std::thread asker([&] {
      outcome = shell->run_dialog(DialogRequest{DialogKind::PickFolder, std::nullopt, {}});
      answered = true;
    });
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(spin_until([&] { return (chooser = open_chooser()) != nullptr; }, 30));
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    gtk_file_chooser_set_current_folder(chooser, chosen.c_str());
    spin_for(0.3);
    gtk_dialog_response(GTK_DIALOG(chooser), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(spin_until([&] { return answered.load(); }, 30));
    asker.join();
    ASSERT_TRUE(*outcome);
    if (accept) {
      ASSERT_TRUE(**outcome);
      EXPECT_EQ(***outcome, chosen);
    } else {
      EXPECT_FALSE(**outcome);
    }
  }
}

// Runs the real kavrel with this test's folders; answers its exit code.
int run_kavrel(const std::vector<std::string>& extra_env, double seconds = 120) {
  std::vector<std::string> env_storage;
  for (const auto& e : extra_env) env_storage.push_back(e);
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& x : extra_env) replaced = replaced || x.rfind(name, 0) == 0;
    if (!replaced) env_storage.push_back(entry);
  }
  env_storage.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string bin = KVR_KAVREL_BINARY;
  char* argv[] = {bin.data(), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error)) {
    if (error) g_error_free(error);
    return -1;
  }
  int status = -1;
  bool ended = false;
  g_child_watch_add(pid, [](GPid, gint s, gpointer data) {
    auto* p = static_cast<std::pair<int*, bool*>*>(data);
    *p->first = s;
    *p->second = true;
    delete p;
  }, new std::pair<int*, bool*>(&status, &ended));
  if (!spin_until([&] { return ended; }, seconds)) {
    ::kill(pid, SIGKILL);
    spin_until([&] { return ended; }, 10);
    return -2;
  }
  g_spawn_close_pid(pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

TEST_F(Window, WithoutATrayHostCloseInBackgroundMinimisesAndKeepsRunning) {
  WindowManager wm;
  ASSERT_TRUE(wm.ready()) << wm.why();
  ASSERT_FALSE(shell->tray_host_available());
  app->start();
  ASSERT_TRUE(spin_until([&] { return main() && gtk_widget_get_mapped(GTK_WIDGET(main())); }));
  gtk_window_close(main());
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main()));
  ASSERT_TRUE(spin_until([&] { return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0; }, 20));
  EXPECT_TRUE(shell->window_exists("main"));
  // A second start still brings it back.
  app->on_second_instance();
  EXPECT_TRUE(spin_until([&] { return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) == 0; }, 20));
}

TEST_F(Window, CloseInBackgroundKeepsTheTrayAndASecondStartBringsTheWindowBack) {
  ASSERT_TRUE(tray_host_for_the_rest_of_the_run());
  auto path = SingleInstance::default_socket_path("com.kavrel.kvr");
  ASSERT_TRUE(path);
  guard.emplace(SingleInstance::acquire(*path));
  ASSERT_EQ(guard->outcome(), SingleInstance::Outcome::Primary);
  shell->watch_single_instance(*guard);
  app->start();
  ASSERT_TRUE(spin_until([&] { return main() && gtk_widget_get_mapped(GTK_WIDGET(main())); }));
  EXPECT_TRUE(shell->tray_exists("main-tray"));

  gtk_window_close(main());
  ASSERT_TRUE(spin_until([&] { return !shell->window_exists("main"); }));
  spin_for(0.3);
  EXPECT_TRUE(shell->tray_exists("main-tray"));

  EXPECT_EQ(run_kavrel({}), 0);
  ASSERT_TRUE(spin_until([&] { return main() && gtk_widget_get_mapped(GTK_WIDGET(main())); }));

  // The tray's quit entry ends the loop with 0, also in background mode.
  shell->post([this] { EXPECT_TRUE(shell->activate_tray_entry("tray-quit")); });
  EXPECT_EQ(shell->run(), 0);
}

TEST_F(Window, CloseWithQuitEndsTheLoopWithZero) {
  write_settings("schemaVersion = 1\n[ui]\ncloseAction = \"quit\"\n");
  app->start();
  ASSERT_TRUE(spin_until([&] { return main() && gtk_widget_get_mapped(GTK_WIDGET(main())); }));
  EXPECT_FALSE(shell->tray_exists("main-tray"));
  ASSERT_TRUE(wait_for_page());
  // The page's own close button asks the shell, as the title bar does.
  js("window.webkit.messageHandlers.kvr.postMessage(JSON.stringify({key: window.__KVR__.key, cmd: 'plugin:window|close', args: {}}));"
     "return true;");
  EXPECT_EQ(shell->run(), 0);
  EXPECT_FALSE(shell->window_exists("main"));
}

TEST_F(Window, WorkStillQueuedWhenTheShellGoesIsDropped) {
  app->start();
  ASSERT_TRUE(spin_until([&] { return main() && gtk_widget_get_mapped(GTK_WIDGET(main())); }));
  bool ran = false;
  shell->emit("late", "{}");  // queues the shell's own event delivery
  shell->post([&ran] { ran = true; });
  std::shared_ptr<AppState> state = app->state();
  app->detach_shell();
  app.reset();
  shell.reset();
  spin_for(0.3);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(spin_until([&] { return !state || state.use_count() == 1; }));
}

TEST_F(Window, TheWindowStateIsRestoredWhenAsked) {
  ASSERT_TRUE(tray_host_for_the_rest_of_the_run());
  app->start();
  ASSERT_TRUE(spin_until([&] { return main() && gtk_widget_get_mapped(GTK_WIDGET(main())); }));
  gtk_window_resize(main(), 1000, 700);
  ASSERT_TRUE(spin_until([&] {
    int w = 0, h = 0;
    gtk_window_get_size(main(), &w, &h);
    return w == 1000 && h == 700;
  }));
  spin_for(0.3);
  gtk_window_close(main());
  ASSERT_TRUE(spin_until([&] { return !shell->window_exists("main"); }));
  app->show_main_window();
  ASSERT_TRUE(spin_until([&] { return main() && gtk_widget_get_mapped(GTK_WIDGET(main())); }));
  int w = 0, h = 0;
  ASSERT_TRUE(spin_until([&] {
    gtk_window_get_size(main(), &w, &h);
    return w == 1000 && h == 700;
  }, 10)) << w << "x" << h;
}

// A mirror of 1.12.2 made from the real documents, serving its files by their path under the
// mirror's own layout and under the official roles; the first asset object asked for waits until
// `release`, so the install is caught while it runs, with everything else fetched.
class GatedMirror {
 public:
  explicit GatedMirror(const fs::path& dir) : dir_(dir) {
    server_.Get(R"(/(mirror|meta|data|libraries|objects)/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string role = req.matches[1];
      fs::path file = dir_;
      if (role == "libraries") file /= "maven";
      if (role == "objects") file /= "assets";
      file /= std::string(req.matches[2]);
      if (file.lexically_normal().native().rfind(dir_.native(), 0) != 0 || !fs::is_regular_file(file)) {
        res.status = 404;
        return;
      }
      if (file.native().rfind((dir_ / "assets/").native(), 0) == 0) {
        std::unique_lock lock(mutex_);
        if (!holding_) {
          holding_ = true;
          changed_.wait(lock, [&] { return released_; });
        }
      }
      std::ifstream in(file, std::ios::binary);
      std::stringstream body;
      body << in.rdbuf();
      res.set_content(body.str(), "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    serving_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
    const std::string cmd = "python3 '" KVR_SOURCE_DIR "/tools/make-mirror.py' --fixtures '" KVR_FIXTURES_DIR "' --out '" +
                            dir_.string() + "' --official " + base() + " 1.12.2 >/dev/null";
    made_ = std::system(cmd.c_str()) == 0;
  }
  ~GatedMirror() {
    release();
    server_.stop();
    serving_.join();
  }
  GatedMirror(const GatedMirror&) = delete;
  GatedMirror& operator=(const GatedMirror&) = delete;

  [[nodiscard]] bool made() const { return made_; }
  [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] bool holding() {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  fs::path dir_;
  httplib::Server server_;
  int port_ = 0;
  std::thread serving_;
  bool made_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
};

void save_window(GtkWindow* window, const std::string& name) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk))) {
    gdk_pixbuf_save(shot, (std::string(KVR_TEST_ARTEFACT_DIR) + "/" + name).c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
  }
}

TEST_F(Window, TheWindowAndTheTrayShowTheProgramsOwnIcon) {
  ASSERT_TRUE(tray_host_for_the_rest_of_the_run());
  app->start();
  ASSERT_TRUE(spin_until([&] { return main() && gtk_widget_get_mapped(GTK_WIDGET(main())); }));
  GList* icons = gtk_window_get_icon_list(main());
  std::vector<int> sizes;
  for (GList* i = icons; i; i = i->next) sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(i->data)));
  g_list_free(icons);
  EXPECT_EQ(sizes, (std::vector<int>{32, 128, 256}));
  // The program's icon, its yellow disc, not a stock one.
  GList* first = gtk_window_get_icon_list(main());
  ASSERT_TRUE(first);
  GdkPixbuf* icon = GDK_PIXBUF(g_list_nth_data(first, 1));
  const guchar* centre_left = gdk_pixbuf_get_pixels(icon) + 64 * gdk_pixbuf_get_rowstride(icon) + 20 * 4;
  EXPECT_EQ(std::vector<int>(centre_left, centre_left + 4), (std::vector<int>{0xF6, 0xDE, 0x8D, 0xFF}));
  g_list_free(first);

  ASSERT_TRUE(shell->tray_exists("main-tray"));
  const auto [folder, name] = shell->tray_icon();
  EXPECT_EQ(name, "kavrel");
  std::ifstream in(fs::path(folder) / "kavrel.png", std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto asset = assets.resolve("/icons/128x128.png");
  ASSERT_TRUE(asset);
  EXPECT_EQ(written, asset->body);
}

TEST_F(Window, TheFirstFrameOfADarkStartIsDark) {
  write_settings("schemaVersion = 1\n[ui]\nthemeMode = \"dark\"\n");
  app->start();
  ASSERT_TRUE(main());
  // The first frame the window puts on the screen, read back from the X server.
  struct Capture {
    GdkPixbuf* frame = nullptr;
    GtkWidget* widget = nullptr;
  } capture{nullptr, GTK_WIDGET(main())};
  auto on_paint = +[](GdkFrameClock*, gpointer data) {
    auto* c = static_cast<Capture*>(data);
    if (c->frame || !gtk_widget_get_mapped(c->widget)) return;
    GdkWindow* gdk = gtk_widget_get_window(c->widget);
    c->frame = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  };
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_realized(GTK_WIDGET(main())); }));
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(main()));
  ASSERT_TRUE(clock);
  const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(on_paint), &capture);
  ASSERT_TRUE(spin_until([&] { return capture.frame != nullptr; }, 30));
  g_signal_handler_disconnect(clock, handler);
  gdk_pixbuf_save(capture.frame, (std::string(KVR_TEST_ARTEFACT_DIR) + "/first-frame-dark.png").c_str(), "png", nullptr, nullptr);
  const int w = gdk_pixbuf_get_width(capture.frame), h = gdk_pixbuf_get_height(capture.frame);
  const int stride = gdk_pixbuf_get_rowstride(capture.frame), channels = gdk_pixbuf_get_n_channels(capture.frame);
  const guchar* pixels = gdk_pixbuf_get_pixels(capture.frame);
  int light = 0, total = 0;
  for (int y = 0; y < h; y += 16)
    for (int x = 0; x < w; x += 16, ++total)
      if (!dark_pixel(pixels + y * stride + x * channels)) ++light;
  g_object_unref(capture.frame);
  EXPECT_EQ(light, 0) << "of " << total << " sampled pixels of the first " << w << "x" << h << " frame";
}

TEST_F(Window, UnderAWindowManagerADoubleClickOnTheTitleBarMaximisesAndRestores) {
  WindowManager wm;
  ASSERT_TRUE(wm.ready()) << wm.why();
  app->start();
  ASSERT_TRUE(spin_until([&] { return main() && gtk_widget_get_mapped(GTK_WIDGET(main())); }));
  ASSERT_TRUE(wait_for_page());
  ASSERT_TRUE(spin_until([&] { return js("return !!document.querySelector('[data-testid=title-bar]')") == "true"; }));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main()));
  const auto maximised = [&] { return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED) != 0; };
  // An empty spot of the title bar, between the brand and the tabs; the gaps a user's clicks have.
  ASSERT_TRUE(managed(GTK_WIDGET(main())));
  for (const unsigned long gap : {60UL, 250UL}) {
    for (const bool want : {true, false}) {
      // A pause first, as a user makes: presses close after the last ones would count as a triple click.
      spin_for(0.8);
      int ox = 0, oy = 0;
      gdk_window_get_origin(gdk, &ox, &oy);
      double_click_at(ox + 300, oy + 26, gap);
      ASSERT_TRUE(spin_until([&] { return maximised() == want; }, 20)) << "gap " << gap << " ms, want maximised " << want;
    }
  }
}

TEST_F(Window, SettingsPageScreenshotsInLightAndDark) {
  for (const char* mode : {"light", "dark"}) {
    SCOPED_TRACE(mode);
    if (std::string(mode) == "dark") {
      // The same window again: a fresh page over the stored dark mode.
      ASSERT_EQ(call_from_page("config_patch", {{"patch", {{"ui", {{"themeMode", "dark"}}}}}}).substr(0, 6), R"({"ok":)");
      webkit_web_view_reload(shell->web_view("main"));
    } else {
      write_settings("schemaVersion = 1\n[ui]\nthemeMode = \"light\"\nstartPage = \"setting\"\n");
      app->start();
      ASSERT_TRUE(spin_until([&] { return main() && gtk_widget_get_mapped(GTK_WIDGET(main())); }));
    }
    ASSERT_TRUE(wait_for_page());
    ASSERT_TRUE(spin_until([&] { return js("return !!document.querySelector('[data-testid=settings-page] [role=switch]')") == "true"; }));
    spin_for(1.0);  // the entry animation ends before the picture is taken
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main()));
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
    ASSERT_TRUE(shot);
    gdk_pixbuf_save(shot, (std::string(KVR_TEST_ARTEFACT_DIR) + "/window-settings-" + mode + ".png").c_str(), "png", nullptr, nullptr);
    // The top-left pixel of the side list is the page's surface: light or dark as asked.
    const guchar* p = gdk_pixbuf_get_pixels(shot) + 400 * gdk_pixbuf_get_rowstride(shot) + 20 * gdk_pixbuf_get_n_channels(shot);
    EXPECT_EQ(dark_pixel(p), std::string(mode) == "dark");
    g_object_unref(shot);
  }
}

TEST_F(Window, TheDownloadPageInstallsAVersionFromTheMirrorInTheSettings) {
  GatedMirror mirror(dir.path() / "mirror");
  ASSERT_TRUE(mirror.made());
  write_settings("[ui]\nanimation = \"off\"\n[mirror]\nversionStrategy = \"mirrorFirst\"\ndownloadStrategy = \"mirrorFirst\"\n"
                 "[mirror.provider]\nkind = \"custom\"\nvalue = \"" + mirror.base() + "/mirror\"\n");
  app->start();
  ASSERT_TRUE(spin_until([&] { return main() && gtk_widget_get_mapped(GTK_WIDGET(main())); }));
  ASSERT_TRUE(wait_for_page());
  // Clicks the first element of `selector` whose text matches; true when there was one.
  const auto click = [&](const std::string& selector, const std::string& text) {
    return js("const el = [...document.querySelectorAll(" + json(selector).dump() + ")].find((e) => e.textContent.trim()" +
              (text.empty() ? ".length >= 0" : ".startsWith(" + json(text).dump() + ")") +
              " && !e.disabled); if (!el) return false; el.click(); return true;") == "true";
  };
  const auto until_click = [&](const std::string& selector, const std::string& text) {
    return spin_until([&] { return click(selector, text); }, 120);
  };
  const auto shows = [&](const std::string& text) {
    return js("return document.body.innerText.includes(" + json(text).dump() + ")") == "true";
  };

  ASSERT_TRUE(until_click("[role=tab]", "下载"));
  ASSERT_TRUE(until_click("button[aria-expanded]", "正式版"));
  ASSERT_TRUE(until_click("button[aria-expanded]", "1.12"));
  ASSERT_TRUE(until_click("[data-version='1.12.2']", ""));
  // The preview lists the groups of files the install fetches.
  ASSERT_TRUE(spin_until([&] { return shows("合计"); }, 120)) << js("return document.body.innerText");
  ASSERT_TRUE(until_click("[data-testid=install-panel] button", "安装"));
  ASSERT_TRUE(spin_until([&] { return mirror.holding(); }, 120));
  ASSERT_TRUE(until_click("button[aria-label='下载任务']", ""));
  ASSERT_TRUE(spin_until([&] {
    return js("const d = document.querySelector('[data-testid=download-drawer]');"
              "return !!d && getComputedStyle(d).visibility === 'visible' && !!d.querySelector('[data-phase=running]');") == "true";
  }));
  EXPECT_TRUE(shows("取消安装"));
  // Everything but the held file arrives; the picture shows the drawer over the tree with progress.
  ASSERT_TRUE(spin_until([&] {
    return js("const t = document.querySelector('[data-testid=download-drawer] [data-phase=running]')?.innerText ?? '';"
              "const m = t.match(/文件\\s*(\\d+) \\/ (\\d+)/); return !!m && Number(m[1]) === Number(m[2]) - 1;") == "true";
  }, 300)) << js("return document.querySelector('[data-testid=download-drawer]')?.innerText");
  spin_for(1.0);  // a software-rendered frame of the blurred drawer takes a while to reach the window
  save_window(main(), "download-drawer.png");

  mirror.release();
  ASSERT_TRUE(spin_until([&] { return shows("1.12.2 安装完成"); }, 300)) << js("return document.body.innerText");
  // The version is on disk and the refreshed tree marks it.
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "home/versions/1.12.2/1.12.2.jar"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "home/versions/1.12.2/1.12.2.json"));
  EXPECT_TRUE(spin_until([&] {
    return js("return !!document.querySelector(\"[data-version='1.12.2']\")?.textContent.includes('已安装')") == "true";
  }));
  EXPECT_TRUE(spin_until([&] { return shows("校验并修复"); }));
  // A click beside the drawer closes it; the finished task is forgotten, so no button is left.
  ASSERT_TRUE(click(".MuiBackdrop-root", ""));
  EXPECT_TRUE(spin_until([&] {
    return js("return !document.querySelector('[data-testid=download-drawer]') && !document.querySelector('[aria-label=下载任务]')") ==
           "true";
  }));
  spin_for(1.0);
  save_window(main(), "download-done.png");
}

TEST(WindowStart, FailuresToBuildTheContextOrTheShellExit101) {
  TempDir dir;
  const std::string home = "KVR_HOME=" + (dir.path() / "home").string();
  const std::string run = "XDG_RUNTIME_DIR=" + dir.path().string();
  EXPECT_EQ(run_kavrel({home, run, "KVR_TEST_FAIL_CONTEXT=1"}), 101);
  EXPECT_EQ(run_kavrel({home, run, "DISPLAY=", "WAYLAND_DISPLAY="}), 101);
}

// Pixels of a region of the window that differ clearly from the region's top-left pixel.
double share_unlike_corner(GdkPixbuf* shot, int x, int y, int w, int h) {
  const int n = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  const guchar* corner = px + y * stride + x * n;
  long differ = 0;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) {
      const guchar* p = px + j * stride + i * n;
      if (std::abs(p[0] - corner[0]) + std::abs(p[1] - corner[1]) + std::abs(p[2] - corner[2]) > 48) ++differ;
    }
  return w > 0 && h > 0 ? static_cast<double>(differ) / (static_cast<double>(w) * h) : 0.0;
}

TEST_F(Window, TheLaunchPageShowsTheActiveAccountsSkinIn3DInLightAndDark) {
  // One installed version beside a broken one, so the list has something to show.
  const auto versions = dir.path() / "home" / "versions";
  fs::create_directories(versions / "1.20.1");
  std::ofstream(versions / "1.20.1" / "1.20.1.json")
      << R"({"id":"1.20.1","type":"release","mainClass":"net.minecraft.client.main.Main","javaVersion":{"majorVersion":17}})";
  std::ofstream(versions / "1.20.1" / "1.20.1.jar") << "jar";
  fs::create_directories(versions / "broken");
  std::ofstream(versions / "broken" / "broken.json") << "{";
  write_settings("[ui]\nthemeMode = \"light\"\nanimation = \"off\"\n");
  app->start();
  ASSERT_TRUE(spin_until([&] { return main() && gtk_widget_get_mapped(GTK_WIDGET(main())); }));
  ASSERT_TRUE(wait_for_page());
  ASSERT_NE(call_from_page("account_add_offline", {{"name", "Steve"}}).find("\"ok\""), std::string::npos);
  js("location.reload(); return null;");
  ASSERT_TRUE(wait_for_page());

  // The viewer reveals itself once the skin and the (absent) cape are loaded.
  const std::string revealed =
      "const v = document.querySelector('[data-testid=skin-preview] [data-testid=skin-viewer]');"
      "return !!v && v.style.opacity === '1' && !document.querySelector('[data-testid=skin-placeholder]') &&"
      "  !!document.querySelector('[data-version-row=\"1.20.1\"]');";
  ASSERT_TRUE(spin_until([&] { return js(revealed) == "true"; })) << js("return document.body.innerText");
  const auto box = json::parse(js(
      "const r = document.querySelector('[data-testid=skin-preview]').getBoundingClientRect();"
      "return {x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height)};"));
  ASSERT_TRUE(box.is_object()) << box.dump();
  ASSERT_GT(box["w"].get<int>(), 100);

  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main()));
  // The figure is drawn by the viewer's own frame loop, some frames after it is revealed: shoot
  // until it covers a good part of its box (a viewer that draws nothing leaves the plain tint).
  const auto shoot_until_drawn = [&](const std::string& name) {
    double drawn = 0;
    spin_until([&] {
      js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;");
      GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, 1180, 760);
      if (!shot) return false;
      drawn = share_unlike_corner(shot, box["x"], box["y"], box["w"], box["h"]);
      gdk_pixbuf_save(shot, (std::string(KVR_TEST_ARTEFACT_DIR) + "/" + name).c_str(), "png", nullptr, nullptr);
      g_object_unref(shot);
      return drawn > 0.06;
    });
    return drawn;
  };
  EXPECT_GT(shoot_until_drawn("launch-page-light.png"), 0.06) << "skin region " << box.dump();

  js("document.querySelector('[aria-label=\"切换深浅色\"]').click(); return null;");
  ASSERT_TRUE(spin_until([&] { return js("return getComputedStyle(document.body).backgroundColor") == "\"rgb(23, 22, 20)\""; }));
  EXPECT_GT(shoot_until_drawn("launch-page-dark.png"), 0.06) << "skin region " << box.dump();
}

}  // namespace
}  // namespace kvr_desktop::testing
