/*
 * Decides through a Unix socket whether this process is the first instance. In acquire, a
 * successful bind and listen makes it the primary, while an occupied address makes it greet the
 * listener and report a hand-over. The primary then watches fd() and calls accept_one for a
 * waiting connection. Both sides share the greeting constant, and the primary's destructor removes
 * the socket file.
 */
#include "single_instance.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kvr/core/platform/user_dirs.hpp"

namespace kvr_desktop {

namespace {
constexpr std::string_view kHello = "show\n";
constexpr int kWaitMs = 5000;

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  // One byte stays free for the terminating null that the zeroed struct supplies: with the 108
  // bytes of Linux, a path of 107 fits and one of 108 is refused.
  if (path.native().size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  return true;
}

// Tells the running instance to show itself and waits for its word that it did.
bool hand_over(const sockaddr_un& addr) {
  kvr_core::platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) return false;
  if (::send(fd.get(), kHello.data(), kHello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kHello.size())) return false;
  pollfd p{fd.get(), POLLIN, 0};
  if (::poll(&p, 1, kWaitMs) <= 0) return true;  // it got the knock; a slow answer is not our failure
  char buf[8];
  (void)::recv(fd.get(), buf, sizeof(buf), 0);
  return true;
}
}  // namespace

std::optional<std::filesystem::path> SingleInstance::default_socket_path(std::string_view identifier) {
  const auto env = kvr_core::platform::UserEnvironment::from_process();
  const std::string name = "kavrel-" + std::string(identifier) + ".sock";
  if (auto run = kvr_core::platform::runtime_dir(env)) return *run / name;
  if (auto tmp = kvr_core::platform::private_temp_dir(env)) return *tmp / name;
  return std::nullopt;
}

SingleInstance SingleInstance::acquire(const std::filesystem::path& socket_path) {
  SingleInstance si;
  si.path_ = socket_path;
  sockaddr_un addr{};
  if (!fill_address(socket_path, addr)) {
    si.error_ = "socket path too long";
    return si;
  }
  // After the unlink another start may bind the path first; the next round then finds it in use
  // and hands over to that one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    kvr_core::platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
      si.error_ = std::strerror(errno);
      return si;
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
      if (::listen(fd.get(), 8) != 0) {
        si.error_ = std::strerror(errno);
        return si;
      }
      si.listener_ = std::move(fd);
      si.outcome_ = Outcome::Primary;
      return si;
    }
    if (errno != EADDRINUSE) {
      si.error_ = std::strerror(errno);
      return si;
    }
    if (hand_over(addr)) {
      si.outcome_ = Outcome::HandedOver;
      return si;
    }
    // Nobody listens: a socket left by an instance that ended without cleaning up.
    ::unlink(socket_path.c_str());
  }
  si.error_ = "socket is in use";
  return si;
}

SingleInstance::~SingleInstance() {
  // Moving copies outcome_, so a moved-from object still says Primary; the listener_ test tells it
  // from the real owner.
  if (outcome_ == Outcome::Primary && listener_) ::unlink(path_.c_str());
}

void SingleInstance::accept_one(const std::function<void()>& on_second) {
  kvr_core::platform::UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!peer) return;
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) return;
  // A peer that connects but stays silent holds the caller for one second at most.
  pollfd p{peer.get(), POLLIN, 0};
  if (::poll(&p, 1, 1000) <= 0) return;
  char buf[16] = {};
  const ssize_t n = ::recv(peer.get(), buf, sizeof(buf) - 1, 0);
  if (n <= 0 || std::string_view(buf, static_cast<std::size_t>(n)) != kHello) return;
  // Called before the reply, because the other start takes the answer as word that the window was
  // shown.
  on_second();
  (void)::send(peer.get(), "ok\n", 3, MSG_NOSIGNAL);
}

}  // namespace kvr_desktop
