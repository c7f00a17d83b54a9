#pragma once
// A Yggdrasil authentication server on 127.0.0.1 for tests: the four session endpoints under
// an API root, the root's metadata and any GET route (profiles, textures), each answering from
// a script (status, body bytes, content type, a held or cut-off answer) and keeping every
// request it got (body, headers) for the test to look at.

#include <condition_variable>
#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "kvr/testing/http_server.hpp"

namespace kvr_testing {

struct YggReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // The answer waits until the server is released (a server that never answers in time).
  bool hold = false;
  // The head and the first half of the body go out, then the rest waits until release.
  bool stall_body = false;
  // A redirect target (Location header).
  std::string location;
};

struct YggRequest {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;
  [[nodiscard]] std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class YggdrasilServer {
 public:
  static constexpr const char* kRootPath = "/api/yggdrasil";

  YggdrasilServer() {
    for (const char* ep : {"authenticate", "refresh", "validate", "invalidate"}) {
      const std::string path = std::string(kRootPath) + "/authserver/" + ep;
      server_.raw().Post(path, [this, path](const httplib::Request& req, httplib::Response& res) { serve(path, req, res); });
    }
    set("validate", YggReply{204, "", ""});
    set("invalidate", YggReply{204, "", ""});
    set_get(kRootPath, YggReply{200, R"({"meta":{"serverName":"test"},"skinDomains":["127.0.0.1"]})"});
  }
  ~YggdrasilServer() { release(); }
  YggdrasilServer(const YggdrasilServer&) = delete;
  YggdrasilServer& operator=(const YggdrasilServer&) = delete;

  // The API root as a user types it.
  [[nodiscard]] std::string root() const { return server_.base() + kRootPath; }
  [[nodiscard]] std::string url(const std::string& endpoint) const { return root() + "/authserver/" + endpoint; }
  [[nodiscard]] std::string base() const { return server_.base(); }

  // The answer of an endpoint ("authenticate", …) from now on.
  void set(const std::string& endpoint, YggReply reply) {
    std::lock_guard lock(mutex_);
    fixed_[path_of(endpoint)] = std::move(reply);
  }
  // One answer for the next request of the endpoint, before the fixed one.
  void push(const std::string& endpoint, YggReply reply) {
    std::lock_guard lock(mutex_);
    queued_[path_of(endpoint)].push_back(std::move(reply));
  }
  // A GET route by its full path.
  void set_get(const std::string& path, YggReply reply) {
    {
      std::lock_guard lock(mutex_);
      fixed_[path] = std::move(reply);
    }
    if (get_routes_.insert(path).second) {
      server_.raw().Get(path, [this, path](const httplib::Request& req, httplib::Response& res) { serve(path, req, res); });
    }
  }

  [[nodiscard]] std::vector<YggRequest> requests(const std::string& endpoint) const {
    std::lock_guard lock(mutex_);
    std::vector<YggRequest> out;
    for (const auto& r : received_) {
      if (r.path == path_of(endpoint)) out.push_back(r);
    }
    return out;
  }
  [[nodiscard]] std::vector<YggRequest> all_requests() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Blocks until `count` requests have arrived in all.
  void wait_for_requests(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return received_.size() >= count; });
  }
  // Lets held and stalled answers go.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  [[nodiscard]] static std::string path_of(const std::string& endpoint) {
    if (endpoint.starts_with("/")) return endpoint;
    return std::string(kRootPath) + "/authserver/" + endpoint;
  }

  void serve(const std::string& path, const httplib::Request& req, httplib::Response& res) {
    YggReply reply;
    {
      std::unique_lock lock(mutex_);
      received_.push_back(YggRequest{req.method, path, req.body, req.headers});
      changed_.notify_all();
      auto& q = queued_[path];
      if (!q.empty()) {
        reply = std::move(q.front());
        q.pop_front();
      } else {
        reply = fixed_[path];
      }
      if (reply.hold) changed_.wait(lock, [&] { return released_; });
    }
    res.status = reply.status;
    if (!reply.location.empty()) res.set_header("Location", reply.location);
    if (reply.stall_body) {
      const std::string body = reply.body;
      res.set_content_provider(body.size(), reply.content_type, [this, body](std::size_t offset, std::size_t,
                                                                              httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write(body.data(), body.size() / 2);
          return true;
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return released_; });
        return false;
      });
      return;
    }
    if (reply.content_type.empty()) {
      res.body = reply.body;
    } else {
      res.set_content(reply.body, reply.content_type);
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::map<std::string, YggReply> fixed_;
  std::map<std::string, std::deque<YggReply>> queued_;
  std::set<std::string> get_routes_;
  std::vector<YggRequest> received_;
  TestServer server_;  // last: its threads stop before the state they use goes
};

}  // namespace kvr_testing
