#include "kvr/net/url_text.hpp"

namespace kvr_net {
namespace {

// Offset where the text after the scheme begins (0 without "://").
std::size_t after_scheme(std::string_view url) {
  const auto p = url.find("://");
  return p == std::string_view::npos ? 0 : p + 3;
}

// The user information "user:pass@" right after the scheme, as [begin, end) offsets.
std::pair<std::size_t, std::size_t> userinfo_span(std::string_view url) {
  const std::size_t begin = after_scheme(url);
  const std::size_t authority_end = std::min(url.find_first_of("/?#", begin), url.size());
  const auto at = url.substr(begin, authority_end - begin).rfind('@');
  if (at == std::string_view::npos) return {begin, begin};
  return {begin, begin + at + 1};
}

}  // namespace

std::string redact_url(std::string_view url) {
  const auto [begin, end] = userinfo_span(url);
  std::string out(url.substr(0, begin));
  out += url.substr(end);
  return out;
}

std::string url_host_part(std::string_view url) {
  const std::string clean = redact_url(url);
  std::string_view rest(clean);
  rest.remove_prefix(after_scheme(rest));
  return std::string(rest.substr(0, rest.find('/')));
}

}  // namespace kvr_net
