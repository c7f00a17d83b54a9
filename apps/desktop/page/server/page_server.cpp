// kvr-page-server --data-root DIR --cache-root DIR [--secret-key-file FILE] [--endpoints FILE]
//
// The page's end-to-end server on 127.0.0.1: the embedded page table, answered exactly as the
// window's scheme handler answers it, and the page's calls handed to the real dispatcher over a
// state built as `kavrel` builds it (over the given folders). The page side is e2e/realServer.mjs.
//   POST /__kvr/invoke   body: the bridge message {key, cmd, args}; answer: {"ok":…} or {"error":…}
//                        (a wrong key gets no answer, as in the window; `plugin:` operations are
//                        the window's own and are answered by the page-side bridge)
//   GET  /__kvr/events   Server-Sent Events, one `data: {"event":…,"payload":…}` per emitted event
//   POST /__test/dialog  queues the next native dialog's outcome: {"path":"…"} or {"cancel":true}
//   GET  /__test/app     what commands asked of the application: {"exits":[…],"traySyncs":n,"dialogs":[…]}
// The first line on stdout is `http://127.0.0.1:PORT/ key=KEY`; the server ends when stdin closes.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "dispatcher.hpp"
#include "gtk_shell.hpp"
#include "kvr/core/logging.hpp"
#include "kvr/source/endpoints_json.hpp"
#include "page_assets.hpp"

namespace {

using namespace kvr_desktop;

std::string random_key() {
  std::random_device rd;
  static constexpr char hex[] = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 32; ++i) key += hex[rd() % 16];
  return key;
}

// The application the commands run in: events go to every open event stream, dialogs take the
// outcome a test queued (a browser test cannot press a native dialog), exits and tray changes are
// recorded instead of ending the process or touching a tray.
class ServerApp final : public AppHandle {
 public:
  void emit(std::string_view event, std::string_view payload_json) override {
    std::string frame = "data: {\"event\":" + nlohmann::json(std::string(event)).dump() + ",\"payload\":";
    frame.append(payload_json);
    frame += "}\n\n";
    std::lock_guard lock(mutex_);
    for (auto& stream : streams_) stream->pending.push_back(frame);
    changed_.notify_all();
  }

  DialogOutcome run_dialog(const DialogRequest& request) override {
    std::lock_guard lock(mutex_);
    nlohmann::json seen = {{"kind", request.kind == DialogKind::PickFolder ? "pickFolder"
                                    : request.kind == DialogKind::OpenFile ? "openFile"
                                                                            : "saveFile"},
                           {"proposedName", request.proposed_name}};
    if (request.filter) seen["filter"] = {{"name", request.filter->name}, {"extensions", request.filter->extensions}};
    dialogs_.push_back(std::move(seen));
    if (queued_dialogs_.empty()) return std::unexpected(std::string("测试服务器没有为这个对话框准备回答"));
    auto next = std::move(queued_dialogs_.front());
    queued_dialogs_.pop_front();
    return next;
  }

  void sync_tray_icon() override {
    std::lock_guard lock(mutex_);
    ++tray_syncs_;
  }

  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exits_.push_back(code);
  }

  void queue_dialog(std::optional<std::filesystem::path> outcome) {
    std::lock_guard lock(mutex_);
    queued_dialogs_.emplace_back(std::move(outcome));
  }

  [[nodiscard]] std::string app_record() {
    std::lock_guard lock(mutex_);
    return nlohmann::json{{"exits", exits_}, {"traySyncs", tray_syncs_}, {"dialogs", dialogs_}}.dump();
  }

  struct Stream {
    std::deque<std::string> pending;
  };

  std::shared_ptr<Stream> open_stream() {
    auto stream = std::make_shared<Stream>();
    stream->pending.push_back(": open\n\n");
    std::lock_guard lock(mutex_);
    streams_.push_back(stream);
    return stream;
  }

  void close_stream(const std::shared_ptr<Stream>& stream) {
    std::lock_guard lock(mutex_);
    std::erase(streams_, stream);
  }

  // The next frames for one stream; a keep-alive comment after a quiet while, so that a stream
  // whose page has gone is noticed on the failed write and its thread freed. Empty once stopping.
  std::vector<std::string> next_frames(const std::shared_ptr<Stream>& stream) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(2), [&] { return stopping_ || !stream->pending.empty(); });
    if (stopping_) return {};
    if (stream->pending.empty()) return {": keep-alive\n\n"};
    std::vector<std::string> out(std::make_move_iterator(stream->pending.begin()), std::make_move_iterator(stream->pending.end()));
    stream->pending.clear();
    return out;
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Stream>> streams_;
  std::deque<DialogOutcome> queued_dialogs_;
  std::vector<nlohmann::json> dialogs_;
  std::vector<int> exits_;
  int tray_syncs_ = 0;
};

int usage(const std::string& why) {
  std::cerr << "kvr-page-server: " << why << "\n"
            << "usage: kvr-page-server --data-root DIR --cache-root DIR [--secret-key-file FILE] [--endpoints FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kvr_core::init_logging();
  StartOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage(a + " needs a value");
    const std::string v = argv[++i];
    if (a == "--data-root") options.data_root = v;
    else if (a == "--cache-root") options.cache_root = v;
    else if (a == "--secret-key-file") options.secret_key_file = v;
    else if (a == "--endpoints") {
      std::ifstream in(v, std::ios::binary);
      if (!in) return usage("cannot read " + v);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto table = kvr_source::endpoints_from_text(text);
      if (!table) return usage(v + ": " + table.error().to_string());
      options.endpoints = std::move(*table);
    } else {
      return usage("unknown option " + a);
    }
  }
  // Never the user's own folders: a test names both.
  if (!options.data_root || !options.cache_root) return usage("--data-root and --cache-root are required");

  const PageAssetTable table(embedded_page_assets());
  const std::string key = random_key();
  auto app = std::make_shared<ServerApp>();
  auto state = init_app_state(options);
  Dispatcher dispatcher([app] { return app; }, [state] { return state; });

  httplib::Server server;
  // Each open event stream holds a worker; calls waiting on a slow command hold one too.
  server.new_task_queue = [] { return new httplib::ThreadPool(48); };

  server.Post("/__kvr/invoke", [&](const httplib::Request& req, httplib::Response& res) {
    auto message = nlohmann::json::parse(req.body, nullptr, false);
    const bool key_ok = message.is_object() && message.contains("key") && message["key"].is_string() &&
                        message["key"].get<std::string>() == key;
    if (!key_ok || !message.contains("cmd") || !message["cmd"].is_string()) {
      // The window drops such a call without an answer; the page-side bridge does the same.
      res.status = 403;
      return;
    }
    const std::string name = message["cmd"].get<std::string>();
    nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
    auto answered = std::make_shared<std::promise<Answer>>();
    auto answer = answered->get_future();
    const bool known = dispatcher.invoke_handler(Invocation{name, std::move(args), [answered](Answer a) mutable {
                                                              answered->set_value(std::move(a));
                                                            }});
    if (!known) {
      res.set_content("{\"error\":" + nlohmann::json(not_found_text(name)).dump() + "}", "application/json");
      return;
    }
    const Answer a = answer.get();
    res.set_header("Cache-Control", "no-store");
    res.set_content((a.ok ? "{\"ok\":" : "{\"error\":") + a.json + "}", "application/json");
  });

  server.Get("/__kvr/events", [&](const httplib::Request&, httplib::Response& res) {
    auto stream = app->open_stream();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [app, stream](std::size_t, httplib::DataSink& sink) {
          const auto frames = app->next_frames(stream);
          if (frames.empty()) return false;
          for (const auto& f : frames)
            if (!sink.write(f.data(), f.size())) return false;
          return true;
        },
        [app, stream](bool) { app->close_stream(stream); });
  });

  server.Post("/__test/dialog", [&](const httplib::Request& req, httplib::Response& res) {
    auto v = nlohmann::json::parse(req.body, nullptr, false);
    if (v.is_object() && v.value("cancel", false)) app->queue_dialog(std::nullopt);
    else if (v.is_object() && v.contains("path") && v["path"].is_string()) app->queue_dialog(std::filesystem::path(v["path"].get<std::string>()));
    else res.status = 400;
  });

  server.Get("/__test/app", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(app->app_record(), "application/json");
  });

  server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    auto page = table.resolve(req.path);
    if (!page) {
      res.status = 404;
      return;
    }
    // The window's own policy, so the page is tested under exactly what the shell sends.
    res.set_header("Content-Security-Policy", std::string(page_content_security_policy()));
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(page->body), page->content_type);
  });

  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "page server: cannot bind 127.0.0.1\n");
    return 1;
  }
  // The test that started the server ends it by closing our stdin (also when it dies itself).
  std::thread watcher([&] {
    char buffer[256];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    app->stop();
    server.stop();
  });
  std::printf("http://127.0.0.1:%d/ key=%s\n", port, key.c_str());
  std::fflush(stdout);
  const bool listened = server.listen_after_bind();
  if (!listened) {
    std::fprintf(stderr, "page server: listening failed\n");
    std::_Exit(1);
  }
  app->stop();
  watcher.join();
  // The state goes here, on the main thread, after every worker has ended.
  state.reset();
  return 0;
}
