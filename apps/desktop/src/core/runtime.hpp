#pragma once
// The worker threads of the asynchronous commands and the blocking pool for dialogs and file
// copies. Kept behind plain callables so that Asio stays out of the command headers.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace kvr_desktop {

class Runtime {
 public:
  Runtime(unsigned workers, unsigned blocking_threads);
  ~Runtime();  // finishes queued work, then joins
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);

  // Returns when nothing spawned is queued or running (work spawned meanwhile counts too).
  void wait_idle();

 private:
  struct Pools;
  void track(std::function<void()>& task);

  std::unique_ptr<Pools> pools_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t pending_ = 0;
};

}  // namespace kvr_desktop
