// Start to an interactive page, and idle memory of the window with its web processes, for
// Kavrel's own start-up ("kavrel") or a bare WebKitGTK window on a one-element page ("bare").
// Both end at the same point: the document loaded and its scripts run, the page's content in the
// DOM, a round trip answered from a page script, and the next painted frame. Memory is PSS
// (shared pages divided among the processes that map them), summed over the process tree.
// Prints one JSON line: {"mode", "startMs", "idlePssKib", "idleRssKib", "page"}, where "page" holds
// the page's own timeline in ms since the process start: {loadStartMs, scriptsDoneMs, firstPaintMs}.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_app.hpp"
#include "gtk_shell.hpp"
#include "page_assets.hpp"

namespace {

using namespace kvr_desktop;

// Milliseconds since this process was started by the kernel (tick resolution).
double ms_since_process_start() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string f;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && fields >> f; ++i)
    if (i == 22) start_ticks = std::stoull(f);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double start_ms = 1000.0 * static_cast<double>(start_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6 - start_ms;
}

// One "Key:   N kB" line of a /proc file, 0 when absent.
long proc_kib(const std::string& file, const char* key) {
  std::ifstream in(file);
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return 0;
}

struct Memory {
  long pss_kib = 0;
  long rss_kib = 0;
};

// This process and every process below it (the web and network processes).
Memory tree_memory() {
  const int self = getpid();
  std::vector<std::pair<int, int>> parents;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (text.empty()) continue;
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string state;
    int ppid = 0;
    fields >> state >> ppid;
    parents.emplace_back(std::stoi(name), ppid);
  }
  std::vector<int> tree{self};
  for (bool grew = true; grew;) {
    grew = false;
    for (auto [pid, ppid] : parents)
      if (std::find(tree.begin(), tree.end(), ppid) != tree.end() && std::find(tree.begin(), tree.end(), pid) == tree.end()) {
        tree.push_back(pid);
        grew = true;
      }
  }
  Memory total;
  for (int pid : tree) {
    const std::string dir = "/proc/" + std::to_string(pid);
    total.pss_kib += proc_kib(dir + "/smaps_rollup", "Pss");
    total.rss_kib += proc_kib(dir + "/status", "VmRSS");
  }
  return total;
}

template <class P>
void spin_until(P done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

void spin_for(double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Runs a function body in the page until it answers; returns its JSON.
std::string call(WebKitWebView* view, const char* body) {
  struct Out {
    bool done = false;
    std::string json;
  } out;
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Out*>(data);
        if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
          char* text = jsc_value_to_json(v, 0);
          out->json = text ? text : "";
          g_free(text);
          g_object_unref(v);
        }
        out->done = true;
      },
      &out);
  spin_until([&] { return out.done; });
  return out.json;
}

// The common end point, checked from a page script: loaded, content rendered, a round trip
// answered (Kavrel: the bridge's ping; bare: a script message handler's reply), a frame painted.
constexpr const char* kKavrelReady =
    "if (document.readyState !== 'complete' || !window.__KVR__) return null;"
    "const root = document.getElementById('root');"
    "if (!root || root.childElementCount === 0) return null;"
    "const answer = await window.webkit.messageHandlers.kvr.postMessage(JSON.stringify({key: window.__KVR__.key, cmd: 'ping', args: {message: 'b'}}));"
    "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
    "return answer;";
constexpr const char* kBareReady =
    "if (document.readyState !== 'complete' || !document.getElementById('root')) return null;"
    "const answer = await window.webkit.messageHandlers.bare.postMessage('b');"
    "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
    "return answer;";

// When the page's load started, its scripts had run (DOMContentLoaded ended) and its first content
// was painted, in ms since the process start (null where the page has no such entry).
std::string page_timeline(WebKitWebView* view) {
  const double epoch_ms = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string body =
      "const o = performance.timeOrigin - " + std::to_string(epoch_ms - ms_since_process_start()) + ";"
      "const at = (t) => (typeof t === 'number' ? Math.round(o + t) : null);"
      "const n = performance.getEntriesByType('navigation')[0];"
      "const p = performance.getEntriesByName('first-contentful-paint')[0];"
      "return {loadStartMs: at(n && n.startTime), scriptsDoneMs: at(n && n.domContentLoadedEventEnd), firstPaintMs: at(p && p.startTime)};";
  const std::string json = call(view, body.c_str());
  return json.empty() ? "null" : json;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "kavrel";
  const double idle_seconds = argc > 2 ? std::stod(argv[2]) : 5.0;
  double start_ms = 0;
  std::string timeline = "null";
  Memory memory;
  if (mode == "bare") {
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    g_signal_connect(content, "script-message-with-reply-received::bare",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
                       char* text = jsc_value_to_string(message);
                       JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), (std::string("pong: ") + text).c_str());
                       g_free(text);
                       webkit_script_message_reply_return_value(reply, answer);
                       g_object_unref(answer);
                       return TRUE;
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, "<!doctype html><title>empty</title><div id=root>b</div>", "about:blank");
    gtk_widget_show_all(window);
    spin_until([&] { return call(view, kBareReady) == "\"pong: b\""; });
    start_ms = ms_since_process_start();
    timeline = page_timeline(view);
    spin_for(idle_seconds);
    memory = tree_memory();
  } else {
    static const PageAssetTable assets(embedded_page_assets());
    const AppContext context = build_app_context(assets);
    auto shell = GtkShell::create(context);
    if (!shell) return 1;
    auto app = std::make_shared<DesktopApp>(**shell, context, StartOptions{});
    (*shell)->set_events(*app);
    app->start();
    spin_until([&] {
      WebKitWebView* view = (*shell)->web_view("main");
      return view && call(view, kKavrelReady) == "\"{\\\"ok\\\":\\\"pong: b\\\"}\"";
    });
    start_ms = ms_since_process_start();
    timeline = page_timeline((*shell)->web_view("main"));
    spin_for(idle_seconds);
    memory = tree_memory();
  }
  std::printf("{\"mode\": \"%s\", \"startMs\": %.0f, \"idlePssKib\": %ld, \"idleRssKib\": %ld, \"page\": %s}\n", mode.c_str(),
              start_ms, memory.pss_kib, memory.rss_kib, timeline.c_str());
  std::fflush(stdout);
  std::_Exit(0);
}
