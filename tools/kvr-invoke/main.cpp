// kvr-invoke [--data-root DIR] [--cache-root DIR] [--endpoints FILE] [--extra-ca FILE] [--wait] COMMAND [ARGS_JSON]
//
// --extra-ca trusts the PEM authority in FILE for HTTPS besides the system's (tests and
// benchmarks with their own test authority); every check of the peer stays.
// Builds the state as the program's start-up does, runs one command and prints exactly one line
// on stdout: {"ok": <result>} or {"error": <AppError or refusal text>}. Each emitted event is one
// JSON line on stderr. With --wait it returns only once every download task and every game the
// command started has ended. Exit code 0 for ok, 1 for an error, 2 for bad usage.
#include <unistd.h>

#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "dispatcher.hpp"
#include "kvr/core/data_root_lock.hpp"
#include "kvr/source/endpoints_json.hpp"
#include "kvr/core/logging.hpp"
#include "kvr/service/launch_sessions.hpp"

namespace {

using namespace kvr_desktop;

// No window: events go to stderr, dialogs cannot open, there is no tray.
class HeadlessApp final : public AppHandle {
 public:
  void emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    std::cerr << "{\"event\": " << nlohmann::json(std::string(event)).dump() << ", \"payload\": " << payload_json << "}"
              << std::endl;
    const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
    if (event == kDownloadProgressEvent && payload.is_object() && payload.contains("taskId") &&
        payload.value("phase", "") != "running")
      ended_.insert(payload["taskId"].dump());
    // A game's final status (exited, failed, cancelled) is sent before its session goes.
    if (event == kLaunchEvent && payload.is_object() && payload.value("kind", "") == "status" &&
        payload.contains("sessionId") && payload.value("phase", "") != "preparing" && payload.value("phase", "") != "running")
      ended_.insert(payload["sessionId"].dump());
    ++events_;
    event_seen_.notify_all();
  }
  [[nodiscard]] std::uint64_t events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Returns after an event later than the `seen`-th.
  void wait_for_event_after(std::uint64_t seen) {
    std::unique_lock lock(mutex_);
    event_seen_.wait(lock, [&] { return events_ != seen; });
  }
  // A task's final snapshot is stored before it is sent, and a game's final status sent before
  // its session is removed: wait for either to be written out too.
  bool ended(const std::string& id) {
    std::lock_guard lock(mutex_);
    return ended_.contains(nlohmann::json(id).dump());
  }
  DialogOutcome run_dialog(const DialogRequest&) override {
    return std::unexpected(std::string("kvr-invoke 没有图形界面，不能打开对话框"));
  }
  void sync_tray_icon() override {}
  void exit(int code) override {
    std::fflush(stdout);
    std::cerr.flush();
    ::_exit(code);
  }

 private:
  std::set<std::string> ended_;
  std::uint64_t events_ = 0;
  std::condition_variable event_seen_;
  std::mutex mutex_;
};

int usage(const std::string& why) {
  std::cerr << "kvr-invoke: " << why << "\n"
            << "usage: kvr-invoke [--data-root DIR] [--cache-root DIR] [--endpoints FILE] [--extra-ca FILE] [--wait] COMMAND [ARGS_JSON]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Log lines go to stderr here: stdout carries the one answer line only.
  const int answer_fd = ::dup(STDOUT_FILENO);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  kvr_core::init_logging();
  StartOptions options;
  bool wait = false;
  std::optional<std::string> command;
  std::optional<std::string> args_text;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* what) -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      (void)what;
      return std::string(argv[++i]);
    };
    if (!command && (a == "--data-root" || a == "--cache-root" || a == "--endpoints" || a == "--extra-ca")) {
      auto v = value(a.c_str());
      if (!v) return usage(a + " needs a value");
      if (a == "--data-root") options.data_root = *v;
      else if (a == "--extra-ca") options.extra_ca_file = std::filesystem::absolute(*v);
      else if (a == "--cache-root") options.cache_root = *v;
      else {
        std::ifstream in(*v, std::ios::binary);
        if (!in) return usage("cannot read " + *v);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto table = kvr_source::endpoints_from_text(text);
        if (!table) return usage(*v + ": " + table.error().to_string());
        options.endpoints = std::move(*table);
      }
    } else if (!command && a == "--wait") {
      wait = true;
    } else if (!command && a.starts_with("--")) {
      return usage("unknown option " + a);
    } else if (!command) {
      command = a;
    } else if (!args_text) {
      args_text = a;
    } else {
      return usage("too many arguments");
    }
  }
  if (!command) return usage("no command given");
  nlohmann::json args = nlohmann::json::object();
  if (args_text) {
    args = nlohmann::json::parse(*args_text, nullptr, false);
    if (args.is_discarded() || !args.is_object()) return usage("ARGS_JSON must be a JSON object");
  }

  auto print_answer = [answer_fd](const Answer& a) {
    std::fflush(stdout);
    std::cerr.flush();
    const std::string line = (a.ok ? "{\"ok\": " : "{\"error\": ") + a.json + "}\n";
    for (std::size_t done = 0; done < line.size();) {
      const ssize_t n = ::write(answer_fd, line.data() + done, line.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return a.ok ? 0 : 1;
  };
  // Held until the process ends: a second process on this data root answers the lock's error
  // before it reads or writes anything there.
  auto root_lock = kvr_core::lock_data_root(start_data_dirs(options).root);
  if (!root_lock) ::_exit(print_answer(Answer{false, kvr_core::app_error_json_text(root_lock.error())}));

  auto app = std::make_shared<HeadlessApp>();
  auto state = init_app_state(options);
  Dispatcher dispatcher([app] { return app; }, [state] { return state; });

  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Answer> answer;
  const bool known = dispatcher.invoke_handler(Invocation{*command, std::move(args), [&](Answer a) {
                                                            std::lock_guard lock(mutex);
                                                            answer = std::move(a);
                                                            cv.notify_all();
                                                          }});
  if (!known) answer = Answer{false, nlohmann::json(not_found_text(*command)).dump()};
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return answer.has_value(); });
  }
  if (wait) {
    // Every task the command started runs on until its final snapshot has been printed; each
    // snapshot is an event, so the registry is looked at again after each one.
    for (;;) {
      const std::uint64_t seen = app->events();
      bool running = false;
      for (const auto& t : state->tasks.list())
        running = running || !kvr_download::task_phase_is_final(t.phase) || !app->ended(t.task_id);
      // And every game it started runs until its final status has been printed.
      if (state->launch_sessions)
        for (const auto& s : state->launch_sessions->snapshot_launch_sessions())
          running = running || !app->ended(s.session_id);
      if (!running) break;
      app->wait_for_event_after(seen);
    }
  }
  ::_exit(print_answer(*answer));
}
