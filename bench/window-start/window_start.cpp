// Start to the page's first answered ping, and idle memory of the window with its web
// processes, for Kavrel's own start-up ("kavrel") or a bare WebKitGTK window on an empty page
// ("bare"). Prints one JSON line: {"mode", "startMs", "idleRssKib"}.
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

long rss_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// This process and every process below it (the web and network processes).
long tree_rss_kib() {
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
  long total = 0;
  for (int pid : tree) total += rss_kib(pid);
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

constexpr const char* kPing =
    "if (!window.__KVR__) return null;"
    "return await window.webkit.messageHandlers.kvr.postMessage(JSON.stringify({key: window.__KVR__.key, cmd: 'ping', args: {message: 'b'}}));";

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "kavrel";
  const double idle_seconds = argc > 2 ? std::stod(argv[2]) : 5.0;
  double start_ms = 0;
  long rss = 0;
  if (mode == "bare") {
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, "<!doctype html><title>empty</title>", "about:blank");
    gtk_widget_show_all(window);
    spin_until([&] { return !webkit_web_view_is_loading(view) && call(view, "return 1") == "1"; });
    start_ms = ms_since_process_start();
    spin_for(idle_seconds);
    rss = tree_rss_kib();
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
      return view && call(view, kPing) == "\"{\\\"ok\\\":\\\"pong: b\\\"}\"";
    });
    start_ms = ms_since_process_start();
    spin_for(idle_seconds);
    rss = tree_rss_kib();
  }
  std::printf("{\"mode\": \"%s\", \"startMs\": %.0f, \"idleRssKib\": %ld}\n", mode.c_str(), start_ms, rss);
  std::fflush(stdout);
  std::_Exit(0);
}
