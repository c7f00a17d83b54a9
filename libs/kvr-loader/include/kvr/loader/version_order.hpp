#pragma once
// Maven metadata documents and the order of loader version numbers.

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include <kvr/core/app_error.hpp>

namespace kvr_loader {

// Every non-blank value between "<version>" and the next "</version>", trimmed, in document
// order (a plain text scan, no XML decoding). No value at all is the `parse` error
// "加载器版本列表解析失败".
[[nodiscard]] kvr_core::Result<std::vector<std::string>> parse_maven_metadata_versions(std::string_view text);

// Tokens split at '.', '-', '_' and '+' (empty ones dropped); numbers (ASCII digits fitting 64
// bits) by value and above words; words by bytes; a missing token is less.
[[nodiscard]] std::strong_ordering compare_loader_versions(std::string_view a, std::string_view b);

}  // namespace kvr_loader
