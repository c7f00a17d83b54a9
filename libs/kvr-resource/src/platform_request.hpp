#pragma once
// One platform request: fetch the address, read the body into its record, and name a body
// that does not read by the view that asked.

#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "kvr/core/app_error.hpp"
#include "kvr/resource/platform.hpp"
#include "kvr/resource/read_result.hpp"

namespace kvr_resource::detail {

template <class T>
kvr_core::Result<T> reply_or_parse_error(ReadResult<T> read, std::string_view title) {
  if (!read) return std::unexpected(kvr_core::parse_error(title, std::move(read.error())));
  return std::move(*read);
}

// `read` is a plain function of the body text.
template <class T>
boost::asio::awaitable<kvr_core::Result<T>> fetch_record(const PlatformAccess& access, std::string url,
                                                         bool curseforge_mirror_only, std::string_view title,
                                                         ReadResult<T> (*read)(std::string_view)) {
  auto body = co_await access.fetch(std::move(url), curseforge_mirror_only);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return reply_or_parse_error(read(*body), title);
}

}  // namespace kvr_resource::detail
