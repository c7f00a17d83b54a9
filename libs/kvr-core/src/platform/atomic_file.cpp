#include "kvr/core/platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/atomic_file_hooks.hpp"

namespace kvr_core::platform {
namespace {

std::atomic<testing::BeforeRenameHook> g_before_rename{nullptr};
std::atomic<std::uint64_t> g_counter{0};

IoError last_error() { return IoError::from_errno(errno); }

std::filesystem::path folder_of(const std::filesystem::path& target) {
  auto parent = target.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// Hidden, so folder listings that look for real entries pass over it, and unique per attempt.
std::filesystem::path temp_name_for(const std::filesystem::path& target) {
  std::uint64_t random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) random = 0;
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp-%d-%llu-%016llx", static_cast<int>(getpid()),
                static_cast<unsigned long long>(g_counter.fetch_add(1)), static_cast<unsigned long long>(random));
  return folder_of(target) / ("." + target.filename().string() + suffix);
}

}  // namespace

namespace testing {
void set_before_rename_hook(BeforeRenameHook hook) noexcept { g_before_rename.store(hook); }
}  // namespace testing

IoResult<AtomicFile> AtomicFile::create(std::filesystem::path target, unsigned mode) {
  if (target.filename().empty())
    return std::unexpected(IoError::of_kind(IoErrorKind::Other, "目标路径没有文件名：" + target.string()));
  for (int attempt = 0;; ++attempt) {
    auto temp = temp_name_for(target);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) return AtomicFile(std::move(target), std::move(temp), UniqueFd(fd));
    if (errno != EEXIST || attempt >= 8) return std::unexpected(last_error());
  }
}

IoResult<AtomicFile> AtomicFile::create_named(std::filesystem::path target, std::filesystem::path temp, unsigned mode) {
  // Exclusive creation: an entry already at the name is never opened, so nothing is written
  // through a link or into a file that another name shares.
  const auto open_fresh = [&] {
    return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  };
  int fd = open_fresh();
  int err = fd < 0 ? errno : 0;
  if (fd < 0 && err == EEXIST) {
    // A plain file there is a leftover of an earlier save: dropping its name touches no other
    // link's content.
    struct stat st {};
    if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(temp.c_str()) == 0) {
      fd = open_fresh();
      err = fd < 0 ? errno : 0;
    }
  }
  if (fd >= 0) return AtomicFile(std::move(target), std::move(temp), UniqueFd(fd));
  if (err != EEXIST) return std::unexpected(IoError::from_errno(err));
  // A folder, a link or another foreign entry holds the name: it stays as it is, and the save
  // goes through a fresh unique name beside the target instead, so it never blocks a save.
  return create(std::move(target), mode);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, {})),
      fd_(std::move(other.fd_)),
      renamed_(other.renamed_) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temp_ = std::exchange(other.temp_, {});
    fd_ = std::move(other.fd_);
    renamed_ = other.renamed_;
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
  fd_.reset();
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

IoResult<void> AtomicFile::write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

IoResult<void> AtomicFile::flush() {
  if (temp_.empty() || !fd_)
    return std::unexpected(IoError::of_kind(IoErrorKind::Other, "临时文件已失效：" + target_.string()));
  if (::fsync(fd_.get()) != 0) return std::unexpected(last_error());
  if (fd_.close() != 0) return std::unexpected(last_error());
  return {};
}

IoResult<void> AtomicFile::commit() {
  if (temp_.empty())
    return std::unexpected(IoError::of_kind(IoErrorKind::Other, "临时文件已失效：" + target_.string()));
  if (fd_) {
    if (auto f = flush(); !f) return f;
  }
  if (auto hook = g_before_rename.load()) hook(temp_, target_);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return std::unexpected(last_error());
  temp_.clear();
  renamed_ = true;
  return sync_folder(folder_of(target_));
}

IoResult<void> write_file_durably(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
  auto file = AtomicFile::create(target, mode);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto w = file->write(bytes); !w) return w;
  return file->commit();
}

IoResult<void> sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace kvr_core::platform
