/*
 * Runs the desktop program's windows, tray icon, file dialogs and page views on one GTK main loop.
 * Pages are served from the asset table through a custom URI scheme, and a script added to each
 * window carries the key that a page call must present. A call that passes the page and key checks
 * is either answered here, for a granted shell operation, or handed to events_, whose answer comes
 * back through post(). Work from other threads also enters GTK by post(). create() starts GTK
 * before a window can be made, and a window stays in windows_ until its destroy signal or the
 * destructor takes it out.
 */
#include "gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "bridge_script.hpp"
#include "kvr/core/logging.hpp"
#include "kvr/core/platform/user_dirs.hpp"
#include "page_assets.hpp"

// Last: Xlib's macros (None, Status, …) must not reach the headers above.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include "single_instance.hpp"

namespace kvr_desktop {

namespace {

// Sent as a header with each page the scheme handler serves. Inline styles are accepted but inline
// scripts are not, and images may also come over https. It has to stay a null-terminated literal,
// because its data() goes to C functions without a length.
constexpr std::string_view kCsp =
    "default-src 'self'; script-src 'self'; object-src 'none'; frame-src 'none'; child-src 'none'; "
    "worker-src 'self'; img-src 'self' data: blob: https:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "connect-src 'self'; media-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The shell operations the pages use; every other one is refused.
constexpr std::array<std::string_view, 10> kGrantedOperations = {
    "plugin:window|minimize",         "plugin:window|toggle_maximize",      "plugin:window|close",
    "plugin:window|is_maximized",     "plugin:window|start_dragging",       "plugin:window|internal_toggle_maximize",
    "plugin:window|start_resize_dragging", "plugin:event|listen",           "plugin:event|unlisten",
    "plugin:opener|open_url",
};

// Builds 32 hex digits, one for each draw: a draw of 43 gives 43 % 16 = 11, the digit 'b'. Sixteen
// divides the range of the generator evenly, so the remainder favours no digit.
std::string random_key() {
  std::random_device rd;
  std::string key;
  static constexpr char hex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) key += hex[rd() % 16];
  return key;
}

// With a base of /home/u/.config and the identifier "abc" this gives /home/u/.config/abc. Without
// a base it gives the relative path ".abc", which depends on the working directory.
std::filesystem::path shell_folder(std::optional<std::filesystem::path> base, std::string_view identifier) {
  return base ? *base / std::string(identifier) : std::filesystem::path("." + std::string(identifier));
}

// A view that has loaded nothing yet reports a null URI, which counts as not ours.
bool is_our_page(const char* uri) { return uri && std::string_view(uri).starts_with(kPageOrigin); }

// Names match exactly, case included: "NorthWest" gives the top left corner, while "north" or an
// empty text gives nullopt, which the caller turns into an error for the page.
std::optional<GdkWindowEdge> edge_of(std::string_view direction) {
  static constexpr std::array<std::pair<std::string_view, GdkWindowEdge>, 8> edges{{
      {"North", GDK_WINDOW_EDGE_NORTH}, {"South", GDK_WINDOW_EDGE_SOUTH}, {"West", GDK_WINDOW_EDGE_WEST},
      {"East", GDK_WINDOW_EDGE_EAST}, {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST}, {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
      {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}, {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
  }};
  for (auto [name, edge] : edges)
    if (name == direction) return edge;
  return std::nullopt;
}

// Gives the position in root window coordinates, as the GTK drag calls expect. On false, x and y
// are left as they were.
bool pointer_position(GtkWidget* widget, int& x, int& y) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return true;
}

// Takes ownership of the heap object in data and deletes it after the call. The source must
// therefore be added without a destroy notification, or the object would be deleted twice.
template <class F>
gboolean run_once(gpointer data) {
  auto* f = static_cast<F*>(data);
  (*f)();
  delete f;
  return G_SOURCE_REMOVE;
}

}  // namespace

bool link_opener_allows(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"})
    if (url.starts_with(scheme)) return true;
  return false;
}

std::string_view page_content_security_policy() { return kCsp; }

// The environment value is weighed first, then the folder. With "1" the answer is true whatever
// the folder holds; with "0", an empty value or null, an entry such as renderD128 makes it false.
// A folder that is missing or has no such entry gives true.
bool page_paints_on_cpu(const std::filesystem::path& dri_folder, const char* libgl_always_software) {
  if (libgl_always_software && *libgl_always_software) {
    const std::string_view v = libgl_always_software;
    if (v != "0" && v != "false" && v != "no" && v != "n") return true;
  }
  std::error_code ec;
  // The error_code overloads keep a missing or unreadable folder from throwing: ec is set, the
  // loop ends, and the result falls through to CPU painting.
  for (std::filesystem::directory_iterator it(dri_folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return false;
  return true;
}

namespace {

// Decided once, before the first web process starts (it inherits the environment); a choice the
// user made in the environment stands.
void choose_page_painter() {
  constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  // Tests for presence, not content, so even an empty value or "0" counts as the user's choice.
  if (std::getenv(kCpuPainting)) return;
  if (page_paints_on_cpu("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"))) {
    g_setenv(kCpuPainting, "1", FALSE);
    KVR_DEBUG("kvr_desktop::window", "没有可用的 GPU 渲染节点，页面改用 CPU 绘制");
  }
}

}  // namespace

// The state of one open window. The GTK and WebKit signal handlers hold its raw address, so it
// lives behind a unique_ptr in windows_ and must not be moved or copied elsewhere while they are
// connected.
struct GtkShell::Window {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  // A single pass for a navigation away from our pages: load_uri_unchecked() sets it and the
  // decide-policy handler uses it up.
  bool allow_foreign_once = false;
  // Last normal geometry and the maximised flag, for the saved window state.
  int width = 0, height = 0, x = 0, y = 0;
  // Follows the window-state-event signal, so it tells what the window manager reported and not
  // what was last asked for.
  bool maximized = false;
  // Set by the first configure event that arrives while the window is not maximised. Until then x
  // and y hold no real position, and save_window_states() passes the window over.
  bool placed = false;
};

// Settles only the key and the paths; the GTK and WebKit objects are made in create(). The key is
// drawn once for each shell, so its windows share it. Window state belongs to the config folder,
// the tray icon file to the cache folder.
GtkShell::GtkShell(const AppContext& context) : context_(context), invoke_key_(random_key()) {
  const auto env = kvr_core::platform::UserEnvironment::from_process();
  state_file_ = (shell_folder(kvr_core::platform::config_home(env), context.identifier) / "window-state.json").string();
  icon_folder_ = (shell_folder(kvr_core::platform::cache_home(env), context.identifier) / "icons").string();
}

// An empty string stands for "no icon": no asset table, no such page, or a page whose type does
// not begin with image/png. Callers test for empty and fall back.
std::string GtkShell::icon_png(std::string_view name) const {
  if (!context_.assets) return {};
  auto page = context_.assets->resolve("/icons/" + std::string(name));
  return page && page->content_type.starts_with("image/png") ? std::move(page->body) : std::string();
}

namespace {

// The stream reads the caller's bytes in place, so png must live until decoding ends, which it
// does because the read is synchronous. Returns null for empty or undecodable data; otherwise the
// caller owns the reference.
GdkPixbuf* pixbuf_of_png(const std::string& png) {
  if (png.empty()) return nullptr;
  GInputStream* in = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
  g_object_unref(in);
  return pixbuf;
}

}  // namespace

// GTK is initialised before any other call depends on it, and a missing display comes back as an
// error text instead of ending the process. The painter is chosen before the web context exists,
// since web processes copy the environment when they start.
std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(const AppContext& context) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  std::unique_ptr<GtkShell> shell(new GtkShell(context));
  shell->loop_ = g_main_loop_new(nullptr, FALSE);
  choose_page_painter();

  const auto env = kvr_core::platform::UserEnvironment::from_process();
  const auto data = shell_folder(kvr_core::platform::data_home(env), context.identifier) / "webkit";
  const auto cache = shell_folder(kvr_core::platform::cache_home(env), context.identifier) / "webkit";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  shell->web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  // The web context keeps its own reference to the manager, so the local one can go.
  g_object_unref(manager);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell->web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme.data());
  // The handler keeps the shell's raw address. That holds because the unique_ptr may change hands
  // while the object stays where it is.
  webkit_web_context_register_uri_scheme(
      shell->web_context_, kPageScheme.data(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        std::optional<PageResponse> page;
        // Just the path selects the asset, so a query string makes no difference. A foreign URI, a
        // missing table and an unknown path all end in the same "not found" error.
        if (is_our_page(uri) && self->context_.assets) page = self->context_.assets->resolve(webkit_uri_scheme_request_get_path(request));
        if (!page) {
          GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
          webkit_uri_scheme_request_finish_error(request, error);
          g_error_free(error);
          return;
        }
        // WebKit reads the body after this handler has returned, so the text moves to the heap.
        // The GBytes points into it and deletes it when its last reference goes.
        auto* body = new std::string(std::move(page->body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", kCsp.data());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        // The response takes ownership of headers, which is why they are not released below with
        // the other objects.
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
      },
      shell.get(), nullptr);
  return shell;
}

// The order matters: posted work is cut off first, window states are saved while windows_ is still
// filled, and the web context and the loop go last, after the widgets that use them.
GtkShell::~GtkShell() {
  // From here on, work queued by post() finds its weak pointer expired and does nothing.
  alive_.reset();
  if (single_instance_source_) g_source_remove(single_instance_source_);
  for (void* reply : dropped_replies_) webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(reply));
  save_window_states();
  for (auto& [label, w] : windows_)
    if (w->widget) {
      // Without this the destroy handler would run inside the loop, erase from windows_ during the
      // iteration and might ask for an exit.
      g_signal_handlers_disconnect_by_data(w->widget, w.get());
      gtk_widget_destroy(w->widget);
    }
  windows_.clear();
  if (tray_) remove_tray({});
  if (web_context_) g_object_unref(web_context_);
  if (loop_) g_main_loop_unref(loop_);
}

// A second call replaces the earlier watch. The guard is kept as a raw pointer, so it must outlive
// the watch, which ends with the next call here or with the shell.
void GtkShell::watch_single_instance(SingleInstance& guard) {
  if (single_instance_source_) g_source_remove(single_instance_source_);
  single_instance_source_ = g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, guard.fd(), G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        auto* pair = static_cast<std::pair<GtkShell*, SingleInstance*>*>(data);
        // events_ is read when a second start arrives and not when the watch is set, so the
        // receiver may be attached later.
        pair->second->accept_one([shell = pair->first] {
          if (shell->events_) shell->events_->on_second_instance();
        });
        // Keeps the source alive for further starts; its heap pair is freed by the destroy
        // function when the source is removed.
        return G_SOURCE_CONTINUE;
      },
      new std::pair<GtkShell*, SingleInstance*>(this, &guard),
      [](gpointer data) { delete static_cast<std::pair<GtkShell*, SingleInstance*>*>(data); });
}

int GtkShell::run() {
  // An exit asked for before the loop runs (during start-up) ends it at once.
  if (!exit_requested_) g_main_loop_run(loop_);
  // Stores the geometry of windows still open when the loop ends. If the last one has been
  // destroyed, its handler has already saved it and this call leaves the file alone.
  save_window_states();
  return exit_code_;
}

// Posted, so the code and the flag change on the loop's thread. If this item has already run
// before run() starts, the flag keeps the loop from starting; if it is still queued, the loop
// starts and the item quits it. Of two calls handled before run() returns, the later code stands.
void GtkShell::exit(int code) {
  post([this, code] {
    exit_code_ = code;
    exit_requested_ = true;
    g_main_loop_quit(loop_);
  });
}

// The way onto the loop's thread, used by exit(), emit(), run_dialog() and the answers to page
// calls. It may be called from any thread while the shell exists.
void GtkShell::post(std::function<void()> work) {
  using F = std::function<void()>;
  // Always queued, never run inline: callers may hold their own locks, and order is kept. The loop
  // outlives the shell, so work that comes due after the shell is gone is dropped (both on this thread).
  auto guarded = [alive = std::weak_ptr<void>(alive_), work = std::move(work)] {
    if (!alive.expired()) work();
  };
  // Default priority puts the work level with window system events instead of behind them, as the
  // usual idle priority would. Sources of equal priority run in the order they were added.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once<F>, new F(std::move(guarded)), nullptr);
}

bool GtkShell::window_exists(std::string_view label) { return windows_.find(label) != windows_.end(); }

// Returns a borrowed pointer, or null for an unknown label. Posted work looks the window up again
// by label, since it may have been destroyed in between.
GtkWindow* GtkShell::gtk_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : GTK_WINDOW(it->second->widget);
}

WebKitWebView* GtkShell::web_view(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->view;
}

// Builds the window hidden, connects the handlers, starts the load, sets the icons and enters it
// in windows_ last. A label already in use is refused before anything is created, so a failure
// leaves no half-built window behind.
ShellResult GtkShell::create_window(const WindowDefinition& def) {
  if (window_exists(def.label)) return std::unexpected("a window labelled " + def.label + " exists");
  auto w = std::make_unique<Window>();
  w->shell = this;
  w->label = def.label;
  w->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->widget);
  gtk_window_set_title(win, def.title.c_str());
  gtk_window_set_default_size(win, def.width, def.height);
  gtk_window_set_decorated(win, def.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(win, def.resizable ? TRUE : FALSE);
  gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  GdkGeometry hints{};
  hints.min_width = def.min_width;
  hints.min_height = def.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  // The declared size stands as the normal geometry until the first configure event brings the
  // real one.
  w->width = def.width;
  w->height = def.height;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script(kBridgeScript);
  // 11 is the length of the marker __KVR_KEY__, and 19 below that of __KVR_FIRST_FRAME__. Both
  // markers must be present in the bridge script: with one missing, find() gives npos and
  // replace() throws.
  script.replace(script.find("__KVR_KEY__"), 11, invoke_key_);
  // Becomes a JavaScript literal in the script: the background "#101010" with dark set gives
  // {"background":"#101010","dark":true}, and no first frame gives null.
  const std::string first_frame = def.first_frame
                                      ? nlohmann::json{{"background", def.first_frame->background}, {"dark", def.first_frame->dark}}.dump()
                                      : "null";
  script.replace(script.find("__KVR_FIRST_FRAME__"), 19, first_frame);
  // The script holds the invoke key, so it is injected just into URLs that begin with our origin,
  // and just in the top frame. A foreign page loaded into the view does not receive it.
  const std::string allow = std::string(kPageOrigin) + "*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // The name "kvr" must equal the detail after "::" in the signal below, or the page's messages
  // would not reach the handler.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "kvr", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::kvr",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     auto* w = static_cast<Window*>(data);
                     // The page posts its call as one JSON text.
                     std::string text = "null";
                     // Any other type leaves the text at "null", which parses to a non-object and
                     // so carries neither a command name nor a key.
                     if (jsc_value_is_string(value)) {
                       char* raw = jsc_value_to_string(value);
                       text = raw ? raw : "null";
                       g_free(raw);
                     }
                     JSCContext* js = jsc_value_get_context(value);
                     // The answer may come long after this handler returns, so the context and the
                     // reply each get a reference here. answer() gives both back, and the path for
                     // a wrong key handles them itself.
                     g_object_ref(js);
                     webkit_script_message_reply_ref(reply);
                     w->shell->on_page_message(*w, text, reply, js);
                     // TRUE tells WebKit that the reply is taken care of, even if it comes later.
                     return TRUE;
                   }),
                   w.get());

  // Both properties can be set only while the view is being constructed, hence g_object_new with
  // the two at once.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // Until the page paints, the view shows this colour: the user's theme, never a white flash.
  if (def.first_frame) {
    GdkRGBA colour{};
    // Guards both uses of the text: a colour that does not parse leaves the default look and does
    // not get into the CSS below. The window gets the same colour as the view, so no other shade
    // shows around or before it.
    if (gdk_rgba_parse(&colour, def.first_frame->background.c_str())) {
      webkit_web_view_set_background_color(w->view, &colour);
      const std::string css = "window { background-color: " + def.first_frame->background + "; }";
      GtkCssProvider* provider = gtk_css_provider_new();
      if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr))
        gtk_style_context_add_provider(gtk_widget_get_style_context(w->widget), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(provider);
    }
  }

  // Decides each navigation. One to our own page goes ahead, a clicked https link is ignored here
  // and opened by the system, and a redirect started by a script without a user gesture is just
  // ignored. FALSE leaves other decisions, such as those about responses, to WebKit.
  g_signal_connect(w->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                     auto* w = static_cast<Window*>(data);
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                       return FALSE;
                     WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     // A request for a new window does not count as ours even when it names our
                     // page, because this shell opens windows through create_window().
                     const bool ours = is_our_page(uri) && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
                     // The exchange is evaluated only when the target is not ours, so a navigation
                     // within our pages does not use up the pass.
                     if (ours || std::exchange(w->allow_foreign_once, false)) {
                       webkit_policy_decision_use(decision);
                       return TRUE;
                     }
                     // The window never leaves our pages; an outward link goes to the system.
                     webkit_policy_decision_ignore(decision);
                     if (uri && webkit_navigation_action_is_user_gesture(action)) w->shell->open_link(uri);
                     return TRUE;
                   }),
                   w.get());
  // Refuses whatever the page asks the user for, such as location or camera. TRUE marks the
  // request as handled.
  g_signal_connect(w->view, "permission-request", G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
  // The view is shown at once inside a window that is still hidden, so showing the window later is
  // enough to make the page visible.
  gtk_container_add(GTK_CONTAINER(w->widget), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));

  g_signal_connect(w->widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* w = static_cast<Window*>(data);
                     // FALSE lets GTK destroy the window, which leads to the destroy handler
                     // below; TRUE keeps it open. With no receiver attached, a close goes through.
                     const bool allow = !w->shell->events_ || w->shell->events_->on_close_requested(w->label);
                     return allow ? FALSE : TRUE;
                   }),
                   w.get());
  g_signal_connect(w->widget, "configure-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                     auto* w = static_cast<Window*>(data);
                     // While maximised, the size and position are left alone, so the saved values
                     // stay those the window returns to when it is restored.
                     if (!w->maximized) {
                       gtk_window_get_size(GTK_WINDOW(widget), &w->width, &w->height);
                       gtk_window_get_position(GTK_WINDOW(widget), &w->x, &w->y);
                       w->placed = true;
                     }
                     // Sent on moves as well as on resizes, since both arrive as configure events.
                     // emit() reaches each window showing our page, not just this one.
                     w->shell->emit(kWindowResizedEvent, w->maximized ? R"({"maximized":true})" : R"({"maximized":false})");
                     return FALSE;
                   }),
                   w.get());
  g_signal_connect(w->widget, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     auto* w = static_cast<Window*>(data);
                     // The state is a set of flags, and a change to another one, such as focus,
                     // also raises this signal. Comparing with the stored value keeps those
                     // changes from sending an event.
                     const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                     if (maximized != w->maximized) {
                       w->maximized = maximized;
                       w->shell->emit(kWindowResizedEvent, maximized ? R"({"maximized":true})" : R"({"maximized":false})");
                     }
                     return FALSE;
                   }),
                   w.get());
  g_signal_connect(w->widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* w = static_cast<Window*>(data);
                     GtkShell* shell = w->shell;
                     // Must come before the erase: save_window_states() walks windows_ and would
                     // miss this window, or return at once if it was the last.
                     shell->save_window_states();
                     auto it = shell->windows_.find(w->label);
                     if (it == shell->windows_.end()) return;
                     // Takes the object out before its entry goes, so erase() does not free the
                     // Window this handler is still working on. It is freed when the handler ends.
                     auto owned = std::move(it->second);
                     shell->windows_.erase(it);
                     owned->widget = nullptr;
                     // When the last window has gone, the receiver is asked with no exit code and
                     // may refuse, which leaves the program running without windows. With no
                     // receiver the shell exits with 0.
                     if (shell->windows_.empty() && (!shell->events_ || shell->events_->on_exit_requested(std::nullopt))) shell->exit(0);
                   }),
                   w.get());

  webkit_web_view_load_uri(w->view, def.url.c_str());
  // After the load has started: the web process starts up meanwhile.
  GList* icons = nullptr;
  // Sizes that are missing or cannot be decoded are left out, and the warning below is logged when
  // none remains. GTK takes its own references from the list, so ours are released with it.
  for (const char* name : {"32x32.png", "128x128.png", "128x128@2x.png"})
    if (GdkPixbuf* icon = pixbuf_of_png(icon_png(name))) icons = g_list_append(icons, icon);
  if (icons) {
    gtk_window_set_icon_list(win, icons);
    g_list_free_full(icons, g_object_unref);
  } else {
    KVR_WARN("kvr_desktop::window",
             "failed to load the default window icon from the application icon resource: the page assets hold no readable icons/*.png");
  }
  if (def.visible) gtk_widget_show(w->widget);
  // Moving the unique_ptr leaves the Window at the address the handlers hold.
  windows_.emplace(def.label, std::move(w));
  return {};
}

// The pass must be set before the load, because decide-policy consults it for that navigation.
// Once a foreign page is showing, its calls are refused and events skip it. An unknown label does
// nothing.
void GtkShell::load_uri_unchecked(std::string_view label, const std::string& uri) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  it->second->allow_foreign_once = true;
  webkit_web_view_load_uri(it->second->view, uri.c_str());
}

// Merges into the saved file: entries of windows not open now, or not yet placed, keep their old
// values. If the file does not hold a JSON object, saving starts from an empty one. With no
// windows open, the file is left untouched.
void GtkShell::save_window_states() {
  if (windows_.empty()) return;
  nlohmann::json saved = nlohmann::json::object();
  {
    std::ifstream in(state_file_);
    if (in) {
      auto old = nlohmann::json::parse(in, nullptr, false);
      if (old.is_object()) saved = std::move(old);
    }
  }
  for (const auto& [label, w] : windows_) {
    if (!w->placed) continue;
    saved[label] = {{"width", w->width}, {"height", w->height}, {"x", w->x}, {"y", w->y}, {"maximized", w->maximized}};
  }
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(state_file_).parent_path(), ec);
  // The text goes to a file beside the target, so the old state stays in place during the write.
  // The unnamed stream closes at the end of its statement, which flushes it before the rename.
  const std::string tmp = state_file_ + ".tmp";
  std::ofstream(tmp) << saved.dump();
  std::filesystem::rename(tmp, state_file_, ec);
}

// A missing file or a missing entry counts as success and leaves the geometry alone. Text that is
// not a JSON object, or an entry with missing or mistyped fields, gives an error.
ShellResult GtkShell::restore_window_state(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(std::string("no such window"));
  std::ifstream in(state_file_);
  if (!in) return {};  // nothing saved yet: the declared geometry stands
  auto saved = nlohmann::json::parse(in, nullptr, false);
  if (saved.is_discarded() || !saved.is_object()) return std::unexpected("window state file is not valid JSON: " + state_file_);
  auto entry = saved.find(label);
  if (entry == saved.end() || !entry->is_object()) return {};
  try {
    GtkWindow* win = GTK_WINDOW(it->second->widget);
    // at() and get() throw on a missing or mistyped field, and the catch turns that into the error
    // text. Steps already taken stay: an entry with a good size but no "x" resizes the window and
    // then reports the error.
    const int width = entry->at("width").get<int>(), height = entry->at("height").get<int>();
    if (width > 0 && height > 0) gtk_window_resize(win, width, height);
    gtk_window_move(win, entry->at("x").get<int>(), entry->at("y").get<int>());
    // Maximised last, so the size and position set above are what the window goes back to when it
    // is restored.
    if (entry->at("maximized").get<bool>()) gtk_window_maximize(win);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("window state entry is not usable: ") + e.what());
  }
  return {};
}

ShellResult GtkShell::show_window(std::string_view label) {
  auto* w = gtk_window(label);
  if (!w) return std::unexpected(std::string("no such window"));
  gtk_widget_show(GTK_WIDGET(w));
  return {};
}

ShellResult GtkShell::unminimize_window(std::string_view label) {
  auto* w = gtk_window(label);
  if (!w) return std::unexpected(std::string("no such window"));
  gtk_window_deiconify(w);
  return {};
}

// gtk_window_present() also shows a hidden window, besides raising it and asking for focus.
ShellResult GtkShell::focus_window(std::string_view label) {
  auto* w = gtk_window(label);
  if (!w) return std::unexpected(std::string("no such window"));
  gtk_window_present(w);
  return {};
}

// Skips the delete-event, so on_close_requested() is not asked. The destroy handler still runs
// within this call: it saves the state, drops the entry and may start the exit.
ShellResult GtkShell::destroy_window(std::string_view label) {
  auto* w = gtk_window(label);
  if (!w) return std::unexpected(std::string("no such window"));
  gtk_widget_destroy(GTK_WIDGET(w));
  return {};
}

ShellResult GtkShell::minimize_window(std::string_view label) {
  auto* w = gtk_window(label);
  if (!w) return std::unexpected(std::string("no such window"));
  gtk_window_iconify(w);
  return {};
}

// True if the setting prefers dark or the theme's name has one of three endings: "Adwaita-dark"
// counts, "Adwaita" alone does not. Without GTK settings the answer is false.
bool GtkShell::system_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  const std::string name = theme ? theme : "";
  g_free(theme);
  return prefer_dark || name.ends_with("-dark") || name.ends_with("-Dark") || name.ends_with(":dark");
}

// The label is ignored, since this shell holds at most one tray icon.
bool GtkShell::tray_exists(std::string_view) { return tray_ != nullptr; }

bool GtkShell::tray_host_available() {
  // A StatusNotifier host registers with the watcher; the indicator speaks to it over the bus.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    // Asks the session bus whether the watcher's name has an owner, waiting at most 1000 ms. This
    // blocks the caller. No bus, no reply or no owner leads on to the X11 test below.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    g_object_unref(bus);
    gboolean owned = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    if (owned) return true;
  }
  // Without one, the indicator falls back to the XEmbed tray of an X11 desktop.
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) {
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    // The tray of an X11 screen owns a selection named after that screen: for screen 0 it is
    // _NET_SYSTEM_TRAY_S0. No owner means no tray.
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
  }
  return false;
}

std::pair<std::string, std::string> GtkShell::tray_icon() const {
  if (!tray_) return {};
  const char* path = app_indicator_get_icon_theme_path(tray_);
  const char* name = app_indicator_get_icon(tray_);
  return {path ? path : "", name ? name : ""};
}

// Builds the menu first, then the icon file, then the indicator that needs both. tray_ and
// tray_menu_ are set once the indicator exists, so a failed call leaves no tray behind and may be
// repeated.
ShellResult GtkShell::create_tray(const TrayDescription& tray) {
  if (tray_) return std::unexpected(std::string("a tray icon exists"));
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : tray.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    // The item keeps its own copy of the id, freed along with it, because the description need not
    // outlive this call.
    g_object_set_data_full(G_OBJECT(item), "kvr-id", g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                       auto* self = static_cast<GtkShell*>(data);
                       const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kvr-id"));
                       if (self->events_ && id) self->events_->on_tray_menu(id);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    // A borrowed pointer that is valid as long as the menu, so the map is cleared wherever the
    // menu is destroyed.
    tray_items_[entry.id] = item;
  }
  gtk_widget_show_all(menu);
  // The indicator looks its icon up by name in a folder: our icon is written there first.
  std::string icon_name = "applications-games";
  if (const std::string png = icon_png("128x128.png"); !png.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(icon_folder_, ec);
    const auto file = std::filesystem::path(icon_folder_) / "kavrel.png";
    const auto tmp = std::filesystem::path(icon_folder_) / "kavrel.png.tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out.write(png.data(), static_cast<std::streamsize>(png.size()));
    }
    // Also catches the earlier steps: if the folder could not be made, there is no temporary file
    // and the rename fails. The stock icon name then stays in use.
    std::filesystem::rename(tmp, file, ec);
    if (!ec) icon_name = "kavrel";
    else KVR_WARN("kvr_desktop::tray", "托盘图标文件写不进去，用系统图标").with("err", ec.message());
  }
  AppIndicator* indicator = app_indicator_new(tray.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) {
    gtk_widget_destroy(menu);
    tray_items_.clear();
    return std::unexpected(std::string("the tray indicator cannot be created"));
  }
  // The folder is set just for our own icon; the stock name is looked up in the system's icon
  // theme.
  if (icon_name == "kavrel") app_indicator_set_icon_theme_path(indicator, icon_folder_.c_str());
  app_indicator_set_title(indicator, tray.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // The indicator cannot report a left click: its secondary activation shows the window.
  if (!tray.menu.empty()) app_indicator_set_secondary_activate_target(indicator, tray_items_[tray.menu.front().id]);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  tray_ = indicator;
  tray_menu_ = menu;
  // A reference of our own keeps the menu valid until remove_tray() destroys and releases it,
  // whatever the indicator does with its own.
  g_object_ref_sink(tray_menu_);
  return {};
}

// Hides the icon and releases the indicator before the menu it shows is destroyed. Does nothing
// when there is no tray, and ignores the label as tray_exists() does.
void GtkShell::remove_tray(std::string_view) {
  if (!tray_) return;
  app_indicator_set_status(tray_, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(tray_);
  tray_ = nullptr;
  gtk_widget_destroy(tray_menu_);
  g_object_unref(tray_menu_);
  tray_menu_ = nullptr;
  tray_items_.clear();
}

// Runs the same activate handler as a user's click, so on_tray_menu() is called before this
// returns. An unknown id gives false.
bool GtkShell::activate_tray_entry(std::string_view id) {
  auto it = tray_items_.find(id);
  if (it == tray_items_.end()) return false;
  gtk_menu_item_activate(GTK_MENU_ITEM(it->second));
  return true;
}

// May be called from any thread. The event "a" with the payload {"x":1} becomes
// window.__KVR_EVENT__&&window.__KVR_EVENT__("a",{"x":1}), which does nothing on a page without
// that function. The name is quoted and escaped here, but the payload is pasted in as it is and
// must be valid JSON.
void GtkShell::emit(std::string_view event, std::string_view payload_json) {
  std::string script = "window.__KVR_EVENT__&&window.__KVR_EVENT__(" + nlohmann::json(std::string(event)).dump() + "," +
                       std::string(payload_json) + ")";
  {
    std::lock_guard lock(events_mutex_);
    pending_scripts_.push_back(std::move(script));
    // A drain already queued will take this script too, so a burst of events costs one loop item.
    // The lock ends before post() is called.
    if (drain_scheduled_) return;
    drain_scheduled_ = true;
  }
  post([this] { drain_events(); });
}

void GtkShell::drain_events() {
  std::deque<std::string> scripts;
  {
    std::lock_guard lock(events_mutex_);
    scripts.swap(pending_scripts_);
    // Reset under the same lock as the swap: an emit() that comes later sees false and queues a
    // new drain, so no script is left waiting.
    drain_scheduled_ = false;
  }
  // Runs outside the lock and in the order of the emits. A window that is not on our page at this
  // moment misses the event; it is not kept for later.
  for (const auto& script : scripts)
    for (auto& [label, w] : windows_)
      if (is_our_page(webkit_web_view_get_uri(w->view)))
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Blocks the calling thread until the user has answered. It must be called from a thread other
// than the loop's, because the dialog is shown and answered there and the wait would stop the
// loop.
DialogOutcome GtkShell::run_dialog(const DialogRequest& request) {
  auto promise = std::make_shared<std::promise<DialogOutcome>>();
  auto future = promise->get_future();
  post([this, request, promise] {
    const GtkFileChooserAction action = request.kind == DialogKind::PickFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                        : request.kind == DialogKind::SaveFile ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                                               : GTK_FILE_CHOOSER_ACTION_OPEN;
    // With no "main" window the parent is null and the dialog stands on its own.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, gtk_window("main"), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (request.filter) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, request.filter->name.c_str());
      for (const auto& ext : request.filter->extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    if (request.kind == DialogKind::SaveFile) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!request.proposed_name.empty()) gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
    }
    // The response comes after this work item has ended, so the handler gets its own heap copy of
    // the shared pointer and deletes it once the result is set.
    auto* held = new std::shared_ptr<std::promise<DialogOutcome>>(promise);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       auto* held = static_cast<std::shared_ptr<std::promise<DialogOutcome>>*>(data);
                       std::optional<std::filesystem::path> chosen;
                       // Cancelling or closing the dialog leaves chosen empty, and that is the
                       // outcome the waiting thread receives.
                       if (response == GTK_RESPONSE_ACCEPT) {
                         if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                           chosen = std::filesystem::path(name);
                           g_free(name);
                         }
                       }
                       (*held)->set_value(chosen);
                       delete held;
                       g_object_unref(dialog);
                     }),
                     held);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return future.get();
}

// Called for clicked links and for open_url, and checks the scheme itself for the sake of the
// first. A failed launch is logged and not reported to the caller.
void GtkShell::open_link(const std::string& url) {
  if (!link_opener_allows(url)) return;
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    KVR_WARN("kvr_desktop", "打开链接失败").with("err", std::string(error ? error->message : "no handler"));
    if (error) g_error_free(error);
  }
}

// Takes JSON text and wraps it: "true" with ok set becomes {"ok":true}, and a refusal becomes
// {"error":"..."}. It gives back the references taken when the message arrived, so it must run
// just once for each message, on the loop's thread.
void GtkShell::answer(void* reply, void* js_context, bool ok, const std::string& json) {
  auto* r = static_cast<WebKitScriptMessageReply*>(reply);
  auto* js = static_cast<JSCContext*>(js_context);
  const std::string envelope = (ok ? "{\"ok\":" : "{\"error\":") + json + "}";
  // Handed over as text: a value object would lose its key order on the way to the page.
  JSCValue* value = jsc_value_new_string(js, envelope.c_str());
  webkit_script_message_reply_return_value(r, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(r);
  g_object_unref(js);
}

// Checks in a fixed order: the page, the key, then the kind of call. Names beginning with
// "plugin:" are settled here, and other names go to events_.
void GtkShell::on_page_message(Window& window, const std::string& text, void* reply, void* js_context) {
  // Parses without exceptions: malformed text gives a value that is not an object, so the name
  // stays empty and the key test fails.
  auto message = nlohmann::json::parse(text, nullptr, false);
  std::string name;
  if (message.is_object() && message.contains("cmd") && message["cmd"].is_string()) name = message["cmd"].get<std::string>();
  // Our own pages only, in their top frame: anything else is refused by name.
  if (!is_our_page(webkit_web_view_get_uri(window.view))) {
    // Counts calls from foreign pages and calls with a wrong key; an operation that is not granted
    // is refused without being counted.
    ++refused_calls_;
    answer(reply, js_context, false, nlohmann::json("Command " + name + " not allowed by ACL").dump());
    return;
  }
  const bool key_ok = message.is_object() && message.contains("key") && message["key"].is_string() &&
                      message["key"].get<std::string>() == invoke_key_;
  if (!key_ok) {
    // Dropped without an answer; the key itself is never written anywhere.
    ++refused_calls_;
    KVR_WARN("kvr_desktop", "页面调用的调用密钥不对，已丢弃").with("command", name);
    // Releasing the reply would settle the page's promise; a dropped call is kept unanswered.
    if (dropped_replies_.size() < kMaxDroppedReplies) dropped_replies_.push_back(reply);
    else webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(reply));
    // No answer will use the context, so its reference ends here. Held replies stay until the
    // destructor; once kMaxDroppedReplies are held, further ones are released at once, which
    // bounds the memory.
    g_object_unref(static_cast<JSCContext*>(js_context));
    return;
  }
  // A call without arguments gets an empty object, so the receiver need not tell "none" from
  // "empty".
  nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
  if (name.starts_with("plugin:")) {
    std::string result = "null";
    // Compares the full name, prefix included, before the operation is looked at.
    const bool granted = std::find(kGrantedOperations.begin(), kGrantedOperations.end(), name) != kGrantedOperations.end();
    if (!granted) {
      answer(reply, js_context, false, nlohmann::json("Command " + name + " not allowed by ACL").dump());
      return;
    }
    const bool ok = handle_shell_operation(window, name, args, result);
    answer(reply, js_context, ok, result);
    return;
  }
  if (!events_) {
    answer(reply, js_context, false, nlohmann::json(not_found_text(name)).dump());
    return;
  }
  // The receiver may answer later and from another thread, so the answer is posted back to the
  // loop's thread, where the WebKit objects belong. It must answer once: without an answer the
  // page's promise stays open and the references are held, and a second answer would release them
  // twice. The window is not captured, so it may close meanwhile.
  events_->on_invoke(Invocation{name, std::move(args), [this, reply, js_context](Answer a) {
                                  post([this, reply, js_context, a = std::move(a)] { answer(reply, js_context, a.ok, a.json); });
                                }});
}

// Expects a granted name. The return value chooses between "ok" and "error", and result is JSON
// text either way; it keeps the caller's "null" when an operation has nothing to tell.
bool GtkShell::handle_shell_operation(Window& window, const std::string& name, const nlohmann::json& args, std::string& result) {
  GtkWindow* win = GTK_WINDOW(window.widget);
  // "plugin:window|close" becomes "close". The part before the bar is lost, so granted operations
  // must differ in what follows it.
  const std::string op = name.substr(name.find('|') + 1);
  if (op == "minimize") {
    gtk_window_iconify(win);
  } else if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
    // Goes by the last state the window manager reported, so two calls in quick succession may
    // both ask for the same change.
    if (window.maximized) gtk_window_unmaximize(win);
    else gtk_window_maximize(win);
  } else if (op == "close") {
    // As a close from the window manager, after this answer: the close action decides.
    post([this, label = window.label] {
      // Found again by label, since the window may have gone before this runs. gtk_window_close()
      // raises the delete-event, which leads to on_close_requested().
      if (auto* w = gtk_window(label)) gtk_window_close(w);
    });
  } else if (op == "is_maximized") {
    result = window.maximized ? "true" : "false";
  } else if (op == "start_dragging" || op == "start_resize_dragging") {
    // The page sends no coordinates, so the drag starts from where the pointer is now. The 1 in
    // the calls below is the left mouse button.
    int x = 0, y = 0;
    if (!pointer_position(window.widget, x, y)) {
      result = nlohmann::json("no pointer").dump();
      return false;
    }
    if (op == "start_dragging") {
      gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
    } else {
      // A missing or mistyped direction becomes an empty text, which names no edge and ends in the
      // error below.
      const std::string direction = args.is_object() && args.contains("direction") && args["direction"].is_string() ? args["direction"].get<std::string>() : "";
      auto edge = edge_of(direction);
      if (!edge) {
        result = nlohmann::json("unknown resize direction " + direction).dump();
        return false;
      }
      gtk_window_begin_resize_drag(win, *edge, 1, x, y, GDK_CURRENT_TIME);
    }
  } else if (op == "open_url") {
    const std::string url = args.is_object() && args.contains("url") && args["url"].is_string() ? args["url"].get<std::string>() : "";
    // Tested here although open_link() tests again, because open_link() returns silently and the
    // page should get an error.
    if (!link_opener_allows(url)) {
      result = nlohmann::json("Not allowed to open url " + url).dump();
      return false;
    }
    open_link(url);
  }
  // event listen/unlisten are kept by the page's own bridge script; nothing to do here.
  return true;
}

}  // namespace kvr_desktop
