/*
 * Pulls version numbers out of maven metadata and defines the order in which loader versions are
 * sorted. The metadata is scanned as plain text, not parsed as XML. The comparison splits both
 * versions into tokens and lets the first differing pair decide.
 */
#include "kvr/loader/version_order.hpp"

#include <charconv>
#include <optional>

#include <kvr/core/text.hpp>

namespace kvr_loader {
namespace {

std::vector<std::string_view> tokens_of(std::string_view v) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last token is flushed too. Empty tokens are dropped:
  // "1..2" gives "1" and "2".
  for (std::size_t i = 0; i <= v.size(); ++i) {
    if (i == v.size() || v[i] == '.' || v[i] == '-' || v[i] == '_' || v[i] == '+') {
      if (i > start) out.push_back(v.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// A token of digits too large for 64 bits yields nothing, and the comparison then treats it as
// text.
std::optional<std::uint64_t> number_of(std::string_view token) {
  for (char c : token)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc{} || end != token.data() + token.size()) return std::nullopt;
  return value;
}

}  // namespace

kvr_core::Result<std::vector<std::string>> parse_maven_metadata_versions(std::string_view text) {
  constexpr std::string_view kOpen = "<version>";
  constexpr std::string_view kClose = "</version>";
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    // The closing bracket is part of the searched tag, so "<versions>" and "<versioning>" do not
    // match.
    const std::size_t open = text.find(kOpen, at);
    if (open == std::string_view::npos) break;
    const std::size_t from = open + kOpen.size();
    const std::size_t close = text.find(kClose, from);
    // An opening tag without an end finishes the scan, and the versions found before it are kept.
    if (close == std::string_view::npos) break;
    const std::string_view value = kvr_core::trim_white_space(text.substr(from, close - from));
    if (!value.empty()) out.emplace_back(value);
    at = close + kClose.size();
  }
  if (out.empty()) return std::unexpected(kvr_core::parse_error("加载器版本列表解析失败", "元数据里一个版本号都没有"));
  return out;
}

std::strong_ordering compare_loader_versions(std::string_view a, std::string_view b) {
  const auto ta = tokens_of(a);
  const auto tb = tokens_of(b);
  const std::size_t n = std::max(ta.size(), tb.size());
  for (std::size_t i = 0; i < n; ++i) {
    // When one version runs out of tokens, the longer one is greater: "1.0" is below "1.0.0", and
    // also below "1.0-beta".
    if (i >= ta.size()) return std::strong_ordering::less;
    if (i >= tb.size()) return std::strong_ordering::greater;
    const auto na = number_of(ta[i]);
    const auto nb = number_of(tb[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    // Two numbers compare by value, so 10 is above 9 and "01" equals "1". A number beats text, and
    // two texts compare byte by byte.
    if (na && nb) order = *na <=> *nb;
    else if (na) order = std::strong_ordering::greater;
    else if (nb) order = std::strong_ordering::less;
    else order = ta[i].compare(tb[i]) <=> 0;
    if (order != std::strong_ordering::equal) return order;
  }
  return std::strong_ordering::equal;
}

}  // namespace kvr_loader
