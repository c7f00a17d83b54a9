#pragma once
// Durable replacement of a file: the new content goes to a temporary file beside the target,
// which is flushed to disk and then renamed over the target, and the folder is flushed. A crash
// at any point leaves either the old or the new file under the target name, never a mix.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "kvr/core/app_error.hpp"
#include "kvr/core/platform/unique_fd.hpp"

namespace kvr_core::platform {

class AtomicFile {
 public:
  // Creates a uniquely named temporary file in the target's folder with the given mode
  // (the process umask still applies).
  [[nodiscard]] static IoResult<AtomicFile> create(std::filesystem::path target, unsigned mode = 0644);

  // The same with a temporary name of the caller's choosing, for files whose leftovers must be
  // recognisable (config.toml.tmp); the caller keeps writers apart. A leftover plain file there
  // is replaced; a folder, a link or any other entry there is left untouched and a unique name
  // (as create() makes) is used instead.
  [[nodiscard]] static IoResult<AtomicFile> create_named(std::filesystem::path target, std::filesystem::path temp,
                                                         unsigned mode = 0644);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Removes the temporary file unless commit() went through.
  ~AtomicFile();

  [[nodiscard]] IoResult<void> write(std::span<const std::byte> bytes);
  [[nodiscard]] IoResult<void> write(std::string_view bytes) { return write(std::as_bytes(std::span(bytes))); }
  // For writers that need the descriptor (copies, pwrite); still released by commit().
  [[nodiscard]] int fd() const noexcept { return fd_.get(); }
  [[nodiscard]] const std::filesystem::path& temp_path() const noexcept { return temp_; }
  [[nodiscard]] const std::filesystem::path& target() const noexcept { return target_; }

  // fsync and close the temporary file; commit() does it when it has not been done.
  [[nodiscard]] IoResult<void> flush();
  // fsync, close, rename over the target, fsync the folder.
  [[nodiscard]] IoResult<void> commit();
  // True once the rename went through, even when flushing the folder afterwards failed.
  [[nodiscard]] bool renamed() const noexcept { return renamed_; }

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temp, UniqueFd fd) noexcept
      : target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)) {}
  void discard() noexcept;

  std::filesystem::path target_;
  std::filesystem::path temp_;
  UniqueFd fd_;
  bool renamed_ = false;
};

// The whole content at once, through AtomicFile.
[[nodiscard]] IoResult<void> write_file_durably(const std::filesystem::path& target, std::string_view bytes,
                                                unsigned mode = 0644);

// Flushes a folder's entry list (after a rename or a new file in it).
[[nodiscard]] IoResult<void> sync_folder(const std::filesystem::path& folder);

}  // namespace kvr_core::platform
