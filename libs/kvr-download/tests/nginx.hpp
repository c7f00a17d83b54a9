/*
 * Starts an nginx process for one test and ends it with the object. The constructor writes a
 * configuration into a temporary folder, spawns the server in the foreground and returns only once
 * its port accepts connections, so a test can send requests at once. Tests put files under www(),
 * build addresses with url() and afterwards read the logs from the same folder. The destructor
 * waits for the process to exit before that folder is removed.
 */
#pragma once
// A real nginx on 127.0.0.1 with its own configuration, pid file and temp folders under a
// private folder; stopped and removed with the object.

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kvr/testing/http_server.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

// POSIX leaves it to the program to declare this; posix_spawn below hands it on as the child's
// environment.
extern char** environ;

namespace kvr_download::testing {

// Tries one connection to loopback and closes it without sending anything. If no socket could be
// made, connect fails on the descriptor -1 and the answer is false.
inline bool port_answers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A certificate and its key for nginx to serve HTTPS with HTTP/2 (from kvr_testing::TestAuthority).
struct NginxTls {
  // Both paths are written into the configuration, so the files must exist when nginx starts.
  fs::path certificate;
  fs::path key;
};

class Nginx {
 public:
  // `locations`: extra location blocks inside the server block; files go under www(). With
  // `tls` it speaks HTTPS (HTTP/2 offered), logs each request's protocol, status, target, range
  // and whether its connection resumed a TLS session ("r", else ".") to access_lines(), and each
  // failed handshake to error_text().
  explicit Nginx(const std::string& locations = "", std::optional<NginxTls> tls = std::nullopt) : tls_(std::move(tls)) {
    www_ = dir_ / "www";
    fs::create_directories(www_);
    fs::create_directories(dir_ / "tmp");
    port_ = kvr_testing::unused_port();
    const auto d = dir_.path().string();
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // nginx reads the file. Started as root, nginx would by default run its worker as an
    // unprivileged user, who may have no access to the private folder; hence "user root". The
    // error log is lowered to "info" for TLS because nginx reports handshakes that fail on the
    // client's side at that level.
    std::ofstream(dir_ / "nginx.conf") << "worker_processes 1;\n"
                                       << "user root;\n"
                                       << "pid " << d << "/nginx.pid;\n"
                                       << "error_log " << d << "/error.log" << (tls_ ? " info" : "") << ";\n"
                                       << "events { worker_connections 1024; }\n"
                                       << "http {\n"
                                       << (tls_ ? "  log_format kvr '$server_protocol $status $request_uri $http_range $ssl_session_reused';\n  access_log " + d +
                                                      "/access.log kvr;\n"
                                                : std::string("  access_log off;\n"))
                                       << "  sendfile on;\n"
                                       << "  client_body_temp_path " << d << "/tmp/body;\n"
                                       << "  proxy_temp_path " << d << "/tmp/proxy;\n"
                                       << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n"
                                       << "  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
                                       << "  scgi_temp_path " << d << "/tmp/scgi;\n"
                                       << "  server {\n"
                                       << "    listen 127.0.0.1:" << port_ << (tls_ ? " ssl http2" : "") << ";\n"
                                       << (tls_ ? "    ssl_certificate " + tls_->certificate.string() + ";\n    ssl_certificate_key " +
                                                      tls_->key.string() + ";\n    ssl_session_cache shared:kvr-tls:1m;\n"
                                                : std::string())
                                       << "    root " << www_.string() << ";\n"
                                       << locations << "\n"
                                       << "  }\n"
                                       << "}\n";
    const std::string conf = (dir_ / "nginx.conf").string();
    // "daemon off;" keeps nginx in the spawned process, so pid_ stays the one to signal and wait
    // for. "-e" sends messages from before the configuration is read to the same error log.
    std::vector<std::string> args = {"/usr/sbin/nginx", "-p", d, "-c", conf, "-e", d + "/error.log", "-g", "daemon off;"};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not change until the spawn is done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number instead of setting errno, so anything but 0 is a
    // failure.
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("nginx did not start");
    // Up to 200 tries 25 ms apart, about 5 s, as the port opens some time after the process
    // exists.
    for (int i = 0; i < 200 && !port_answers(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!port_answers(port_)) throw std::runtime_error("nginx does not answer");
  }
  // SIGQUIT asks nginx for a graceful stop, in which requests under way are finished.
  ~Nginx() {
    ::kill(pid_, SIGQUIT);
    // Waiting reaps the child and holds back the removal of dir_, which as a member is destroyed
    // only after this body, until nginx has stopped using it.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // A copy would signal and wait for the same process a second time.
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  [[nodiscard]] const fs::path& www() const { return www_; }
  // The host changes only the name in the address: "localhost" reaches the same listener but makes
  // the client check the certificate against that name.
  [[nodiscard]] std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
  }
  [[nodiscard]] int port() const { return port_; }
  // The access log's lines ("HTTP/2.0 200 /m.json - ."), once nginx has written them.
  [[nodiscard]] std::vector<std::string> access_lines() const {
    std::vector<std::string> out;
    // Without TLS the access log is off; the file cannot be opened then and the result is empty.
    std::ifstream in(dir_ / "access.log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  [[nodiscard]] std::string error_text() const {
    std::ifstream in(dir_ / "error.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::optional<NginxTls> tls_;
  // Declared before www_, which is a path inside it.
  TempDir dir_;
  fs::path www_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace kvr_download::testing
