#pragma once
// One running instance per user: the first start listens on a Unix socket in the runtime folder;
// a later start connects, asks it to show its window, and ends. Only peers of the same user count.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "kvr/core/platform/unique_fd.hpp"

namespace kvr_desktop {

class SingleInstance {
 public:
  enum class Outcome { Primary, HandedOver, Unavailable };

  // Becomes the primary instance, or hands over to the running one.
  [[nodiscard]] static SingleInstance acquire(const std::filesystem::path& socket_path);
  // The runtime folder's socket, else one in the private temporary folder.
  [[nodiscard]] static std::optional<std::filesystem::path> default_socket_path(std::string_view identifier);

  SingleInstance(SingleInstance&&) noexcept = default;
  SingleInstance& operator=(SingleInstance&&) noexcept = default;
  ~SingleInstance();

  [[nodiscard]] Outcome outcome() const noexcept { return outcome_; }
  [[nodiscard]] const std::string& error() const noexcept { return error_; }
  // The listening socket (primary only); readable when a second start knocks.
  [[nodiscard]] int fd() const noexcept { return listener_.get(); }
  // Accepts one waiting connection; calls `on_second` when its peer is the same user.
  void accept_one(const std::function<void()>& on_second);

 private:
  SingleInstance() = default;
  Outcome outcome_ = Outcome::Unavailable;
  std::string error_;
  std::filesystem::path path_;
  kvr_core::platform::UniqueFd listener_;
};

}  // namespace kvr_desktop
