#pragma once
// One writer process per data root: every program that writes a data root (the window program,
// kvr-invoke) holds an exclusive advisory lock on a file in it for as long as it runs, so two
// processes never install into, save over or delete from the same folders at once. Inside one
// process every holder of the same root shares the one lock.

#include <filesystem>
#include <memory>
#include <string_view>

#include "kvr/core/app_error.hpp"

namespace kvr_core {

// The lock file's name in the data root. It stays there; only the lock on it counts.
inline constexpr std::string_view kDataRootLockFile = ".kavrel.lock";

class DataRootLock {
 public:
  struct Held;
  explicit DataRootLock(std::shared_ptr<Held> held) : held_(std::move(held)) {}
  // False when the root could not be made or its lock file not opened: such a root cannot be
  // written either, and each command then reports its own file error.
  [[nodiscard]] bool held() const noexcept { return held_ != nullptr; }

 private:
  std::shared_ptr<Held> held_;
};

// Creates the data root when it is missing, then takes the lock without waiting. A root that
// another process holds answers "数据目录正被另一个程序使用" and nothing is written; any other
// failure is a warning and an unheld lock. The lock's descriptor is not handed to child
// processes (a game must not keep it after the program ends).
[[nodiscard]] Result<DataRootLock> lock_data_root(const std::filesystem::path& root);

}  // namespace kvr_core
