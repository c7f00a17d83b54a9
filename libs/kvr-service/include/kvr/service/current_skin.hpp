#pragma once
// "skin_current": the skin to show for an account. Offline accounts get a built-in image; an
// authentication-server account the skin its server publishes, through the six-hour index and
// the image cache. Every failure on the way falls back silently to the uuid's built-in image.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "kvr/auth/skin_view.hpp"
#include "kvr/core/paths.hpp"
#include "kvr/net/reactor.hpp"

namespace kvr_service::accounts {

class AccountStore;

struct SkinAccess {
  AccountStore* store = nullptr;
  kvr_core::DataDirs dirs;
  std::shared_ptr<kvr_net::Reactor> reactor;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds overall_timeout{30'000};
  // Whole seconds since the Unix epoch (tests move it).
  std::function<std::uint64_t()> now_secs;
};

// Texture images larger than this are not taken.
inline constexpr std::uint64_t kMaxTextureBytes = 2ULL * 1024 * 1024;

// The image of a texture URL: from the image cache, else downloaded (http or https only, at
// most 2 MiB, a PNG signature required) and kept in the cache. Never an error.
[[nodiscard]] boost::asio::awaitable<std::optional<std::string>> download_skin_png(const SkinAccess& access,
                                                                                   std::string url);

// No account id: the active account. Never an error.
[[nodiscard]] boost::asio::awaitable<kvr_auth::SkinView> current_skin(const SkinAccess& access,
                                                                     std::optional<std::string> account_id);

}  // namespace kvr_service::accounts
