/*
 * Decides which URLs count as web addresses and which may serve as a login server. Both checks
 * split the URL with libcurl first, so text it cannot parse as an absolute URL is refused. Login
 * servers need https, except that plain http is accepted for a loopback host.
 */
#include "kvr/auth/url_rules.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace kvr_auth {

namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> parse(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return std::nullopt;
  const std::string text(url);
  // No guessing of a scheme: only absolute URLs count.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    // The string belongs to libcurl's allocator, so it is copied first and then released with
    // curl_free.
    curl_free(value);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  return UrlParts{std::move(*scheme), std::move(*host)};
}

bool is_loopback_host(const std::string& host) {
  // An IPv6 host keeps its brackets when libcurl returns it.
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  // A dotted IPv4 address, not a name that merely starts with 127.
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

}  // namespace

bool is_web_url(std::string_view url) {
  auto parts = parse(url);
  return parts && (parts->scheme == "http" || parts->scheme == "https");
}

bool auth_server_url_allowed(std::string_view url) {
  auto parts = parse(url);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" && is_loopback_host(parts->host);
}

}  // namespace kvr_auth
