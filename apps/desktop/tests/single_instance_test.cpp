// The single-instance guard over a real Unix socket: hand-over, stale sockets, foreign users.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>

#include <atomic>
#include <thread>

#include "harness.hpp"
#include "single_instance.hpp"

namespace kvr_desktop::testing {
namespace {

namespace fs = std::filesystem;

// Serves knocks on the primary's socket until stopped; counts the accepted second starts.
struct Listener {
  // Held by reference, so the primary must outlive the listener. The tests declare it first, which
  // destroys it last.
  SingleInstance& primary;
  std::atomic<int> seconds{0};
  std::atomic<bool> stop{false};
  // Declared last because members are initialised in order and the thread uses the others at once.
  // The 20 ms poll timeout lets the loop notice stop without a knock, and accept_one is called
  // only when one is waiting.
  std::thread thread{[this] {
    while (!stop) {
      pollfd p{primary.fd(), POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) primary.accept_one([this] { ++seconds; });
    }
  }};
  ~Listener() {
    // The flag must be set before the join, or the loop would never end. Destroying a thread that
    // was not joined would terminate the program.
    stop = true;
    thread.join();
  }
};

TEST(SingleInstance, ASecondStartHandsOverAndAStaleSocketIsReplaced) {
  TempDir dir;
  const auto path = dir.path() / "kavrel.sock";
  {
    auto first = SingleInstance::acquire(path);
    ASSERT_EQ(first.outcome(), SingleInstance::Outcome::Primary) << first.error();
    Listener listener{first};
    // Runs on the test's thread while the listener's thread serves the knock; without that thread
    // nobody would accept it.
    auto second = SingleInstance::acquire(path);
    EXPECT_EQ(second.outcome(), SingleInstance::Outcome::HandedOver);
    EXPECT_EQ(listener.seconds, 1);
  }
  EXPECT_FALSE(fs::exists(path)) << "the primary removes its socket";

  // A socket left by an instance that ended without cleaning up: the file is there, nobody listens.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    // bind creates the socket file, and closing the descriptor does not remove it. As listen was
    // never called, a connect to it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(path));
  auto after_crash = SingleInstance::acquire(path);
  EXPECT_EQ(after_crash.outcome(), SingleInstance::Outcome::Primary) << after_crash.error();
}

TEST(SingleInstance, AnotherUsersKnockIsIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to knock as another user";
  TempDir dir;
  // The folder, and the socket below, are opened to other users so that file permissions do not
  // stop the knock. The decision is then the primary's own.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const auto path = dir.path() / "kavrel.sock";
  auto primary = SingleInstance::acquire(path);
  ASSERT_EQ(primary.outcome(), SingleInstance::Outcome::Primary);
  ::chmod(path.c_str(), 0777);
  Listener listener{primary};
  const std::string knock =
      "setpriv --reuid=65534 --regid=65534 --clear-groups python3 -c \""
      "import socket; s = socket.socket(socket.AF_UNIX); s.settimeout(2); s.connect('" + path.string() + "'); "
      "s.sendall(b'show\\n'); print(s.recv(8))\" > " + (dir.path() / "out").string() + " 2>&1";
  (void)std::system(knock.c_str());
  EXPECT_EQ(listener.seconds, 0);
  // The same listener still counts a knock from its own user, so the zero above was not a listener
  // that had stopped serving.
  auto same_user = SingleInstance::acquire(path);
  EXPECT_EQ(same_user.outcome(), SingleInstance::Outcome::HandedOver);
  EXPECT_EQ(listener.seconds, 1);
}

}  // namespace
}  // namespace kvr_desktop::testing
