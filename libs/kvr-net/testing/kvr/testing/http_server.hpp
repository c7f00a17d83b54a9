#pragma once
// Scripted HTTP servers on 127.0.0.1 for tests: a cpp-httplib server with a request log, a
// port that accepts connections and never answers, and a port that refuses them.

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kvr_testing {

using SteadyTime = std::chrono::steady_clock::time_point;

struct Hit {
  std::string path;  // with the query, as sent
  SteadyTime at;
  std::string user_agent;
  std::string range;
  std::string target;  // the request target exactly as sent, never decoded
};

class TestServer {
 public:
  explicit TestServer(int threads = 16) {
    server_.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_max_count(100000);
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::string target = req.path;
      if (!req.params.empty()) {
        // The log keeps the query so tests can tell requests apart.
        target = req.target;
      }
      std::lock_guard lock(mutex_);
      hits_.push_back(Hit{target, std::chrono::steady_clock::now(), req.get_header_value("User-Agent"),
                          req.get_header_value("Range"), req.target});
      return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server could not bind");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestServer() {
    server_.stop();
    thread_.join();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] std::string url(const std::string& path) const { return base() + path; }
  [[nodiscard]] std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  httplib::Server& raw() { return server_; }

  // A fixed answer.
  void answer(const std::string& path, int status, std::string body, std::string type = "text/plain") {
    server_.Get(path, [status, body, type](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, type.c_str());
    });
  }
  // A fixed answer after a delay.
  void answer_after(const std::string& path, std::chrono::milliseconds delay, int status, std::string body) {
    server_.Get(path, [delay, status, body](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(delay);
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  // An answer chosen per request; `n` counts this path's requests from 0.
  void script(const std::string& path, std::function<void(int n, const httplib::Request&, httplib::Response&)> f) {
    auto counter = std::make_shared<std::atomic<int>>(0);
    server_.Get(path, [f = std::move(f), counter](const httplib::Request& req, httplib::Response& res) {
      f(counter->fetch_add(1), req, res);
    });
  }

  [[nodiscard]] std::vector<Hit> hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
  }
  [[nodiscard]] std::vector<Hit> hits_for(const std::string& path) const {
    std::vector<Hit> out;
    for (auto& h : hits()) {
      if (h.path == path) out.push_back(h);
    }
    return out;
  }
  [[nodiscard]] std::size_t hit_count() const {
    std::lock_guard lock(mutex_);
    return hits_.size();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Hit> hits_;
};

// A route whose requests arrive and then wait, each holding its connection open, until the
// route is released (at the latest when it is dropped): a test waits for the arrivals instead
// of guessing how long a transfer takes to start.
class HeldRoute {
 public:
  HeldRoute(TestServer& server, const std::string& path) : state_(std::make_shared<State>()) {
    server.raw().Get(path, [state = state_](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(state->mutex);
      ++state->arrived;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->released; });
      res.set_content("released", "text/plain");
    });
  }
  ~HeldRoute() { release(); }
  HeldRoute(const HeldRoute&) = delete;
  HeldRoute& operator=(const HeldRoute&) = delete;

  void wait_for_arrivals(int count) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->arrived >= count; });
  }
  [[nodiscard]] int arrivals() const {
    std::lock_guard lock(state_->mutex);
    return state_->arrived;
  }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

// A listening socket that never accepts: connections complete in the backlog and then hear
// nothing, like a server that hangs before answering.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0) {
      throw std::runtime_error("silent port could not listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

namespace detail {
// Binds a socket to a port the system picks on 127.0.0.1, without listening (and not handed
// to child processes, which would hold the port after the test).
inline int bind_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("could not bind a loopback port");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}
}  // namespace detail

// A port on 127.0.0.1 with nothing listening: connections are refused at once. The port stays
// bound (never listening) until the process ends: released, it could go to a server of another
// test running beside this one, which would then answer instead of refusing.
inline int closed_port() {
  int port = 0;
  (void)detail::bind_loopback(port);  // the socket is kept on purpose
  return port;
}

// A free port on 127.0.0.1 for a server that binds it itself (another process).
inline int unused_port() {
  int port = 0;
  ::close(detail::bind_loopback(port));
  return port;
}

}  // namespace kvr_testing
