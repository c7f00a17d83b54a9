#include "kvr/core/data_root_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// What another process gets when it asks for the root: 0 locked, 3 refused as busy, 4 another fault.
int lock_in_child(const fs::path& root) {
  return kvr_test::run_in_child({}, [&] {
           auto lock = kvr_core::lock_data_root(root);
           if (lock) return 0;
           return lock.error().title == "数据目录正被另一个程序使用" ? 3 : 4;
         })
      .exit_code;
}

TEST(DataRootLock, OneProcessPerRootAndEveryHolderInsideItShares) {
  kvr_test::TempDir dir;
  const auto root = dir / "root";
  const auto other = dir / "other";
  {
    auto first = kvr_core::lock_data_root(root);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_TRUE(first->held());
    EXPECT_TRUE(fs::is_regular_file(root / kvr_core::kDataRootLockFile));
    // Within the process a second holder shares the lock, also through another spelling.
    auto second = kvr_core::lock_data_root(dir / "." / "root");
    ASSERT_TRUE(second) << second.error().message;
    std::optional<kvr_core::DataRootLock> kept = std::move(*second);
    first = std::unexpected(kvr_core::validation_error("dropped", ""));
    EXPECT_EQ(lock_in_child(root), 3) << "the remaining holder still locks the root";
    EXPECT_EQ(lock_in_child(other), 0) << "another root is free";
    kept.reset();
  }
  EXPECT_EQ(lock_in_child(root), 0) << "the last holder's end frees the root";
  auto again = kvr_core::lock_data_root(root);
  EXPECT_TRUE(again);
}

// A root that cannot be made, or whose lock file cannot be opened, cannot be written either:
// the start is not refused for it (each command reports its own file error) and no lock is held.
TEST(DataRootLock, ARootThatCannotBeLockedIsNotRefused) {
  kvr_test::TempDir dir;
  fs::create_directories(dir / "root" / kvr_core::kDataRootLockFile);
  std::ofstream(dir / "file") << "x";
  for (const auto& root : {dir / "root", dir / "file", dir / "file" / "below"}) {
    auto lock = kvr_core::lock_data_root(root);
    ASSERT_TRUE(lock) << root << ": " << lock.error().message;
    EXPECT_FALSE(lock->held()) << root;
  }
  EXPECT_TRUE(fs::is_directory(dir / "root" / kvr_core::kDataRootLockFile));
}

}  // namespace
