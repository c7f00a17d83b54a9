/*
 * Parses, orders and prints semantic versions, and builds update package names from them. Parsing
 * cuts the text from the right: build metadata first, then the pre-release part, then exactly
 * three numbers, and a bad piece makes the whole parse fail. Identifiers stay text after parsing,
 * so the comparison decides anew whether each one is a number. Package names contain the parsed
 * version printed again, not the caller's raw text.
 */
#include "kvr/update/version.hpp"

#include <algorithm>

#include "kvr/core/text.hpp"

namespace kvr_update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Takes plain decimal without sign or leading zeros: "0" passes, "01" and "" do not.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With value 1844674407370955161, a next digit 5 still
    // fits and gives UINT64_MAX, while a 6 lowers the limit to ...160 and is refused.
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// Dot-separated identifiers; pre-release numbers must not have leading zeros.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre_release) {
  std::vector<std::string> out;
  for (;;) {
    const auto dot = s.find('.');
    const std::string_view id = s.substr(0, dot);
    // An empty identifier also covers "a..b" and a trailing dot: after "a." the rest is empty, so
    // the next round fails here.
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return std::nullopt;
    // Pre-release "rc.01" is refused, but "0" and "01a" pass. Build metadata skips this test, so
    // "001" is kept there.
    if (pre_release && all_digits(id) && id.size() > 1 && id.front() == '0') return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

// Numbers are compared as text, since an identifier may have more digits than 64 bits hold. Among
// pre-release numbers "9" is below "10" by length alone.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool an = all_digits(a);
  const bool bn = all_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    return a.compare(b) <=> 0;
  }
  // A number ranks below a name, so "1" comes before "alpha".
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  // When the shared part is equal, the shorter list is lower: alpha comes before alpha.1.
  return a.size() <=> b.size();
}

void join(std::string& out, const std::vector<std::string>& ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += '.';
    out += ids[i];
  }
}

kvr_core::AppError bad_version_error() {
  return kvr_core::parse_error("更新清单格式错误", "版本号不是合法的 semver");
}

}  // namespace

std::strong_ordering operator<=>(const SemVersion& a, const SemVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Must come before compare_lists, which would rank the empty list lowest. A release is higher
  // than its pre-releases: 1.0.0-rc.1 < 1.0.0.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_lists(a.pre, b.pre); c != 0) return c;
  // Build metadata: none is lowest; otherwise identifier by identifier.
  return compare_lists(a.build, b.build);
}

std::string running_version_text() { return std::string(kRunningVersion); }

std::optional<SemVersion> parse_version_text(std::string_view text) {
  std::string_view s = kvr_core::trim_white_space(text);
  // Drops a single leading v only, after trimming. "vv1.2.3" and "v 1.2.3" fail later in
  // parse_number.
  if (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  SemVersion v;
  std::string_view rest = s;
  // The plus is cut before the dash is looked for, because build identifiers may contain dashes:
  // in "1.0.0+a-b" there is no pre-release.
  const auto plus = rest.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(rest.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates. Later ones belong to the identifiers, so "1.0.0-x-y" has the
  // single identifier "x-y".
  const auto dash = rest.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(rest.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = parse_number(rest.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    if (i < 2) rest.remove_prefix(dot + 1);
  }
  return v;
}

std::string version_text(const SemVersion& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) {
    out += '-';
    join(out, v.pre);
  }
  if (!v.build.empty()) {
    out += '+';
    join(out, v.build);
  }
  return out;
}

// Version "v0.2.0" with stem "Kavrel" and an empty suffix gives ".Kavrel-new-0.2.0". The version
// can add only letters, digits, dots, dashes and a plus, so no path separator comes from it; stem
// and suffix go in unchecked.
kvr_core::Result<std::string> update_package_exe_name(std::string_view version, std::string_view stem,
                                                      std::string_view exe_suffix) {
  const auto v = parse_version_text(version);
  if (!v) return std::unexpected(bad_version_error());
  return "." + std::string(stem) + "-new-" + version_text(*v) + std::string(exe_suffix);
}

kvr_core::Result<std::string> update_package_zip_name(std::string_view version, std::string_view stem) {
  return update_package_exe_name(version, stem, ".zip");
}

}  // namespace kvr_update
