/*
 * Checks names and relative paths, and turns a library coordinate into the path of its file. The
 * path check splits on '/' and hands each segment to the name check, while the coordinate
 * conversion trims its input and applies its own rules to each part. Nothing here touches the disk
 * or keeps state.
 */
#include "pending_deps.hpp"
namespace kvr_core {
bool is_plain_name(std::string_view s) noexcept {
  if (s.empty() || s == "." || s == "..") return false;
  for (char c : s)
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
  return true;
}
bool is_safe_relative_path(std::string_view s) noexcept {
  if (s.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = s.find('/', start);
    // The name check refuses an empty segment, so a leading, doubled or trailing slash fails too:
    // "/a", "a//b" and "a/".
    if (!is_plain_name(s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}
std::string_view trim_white_space(std::string_view t) noexcept {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!t.empty() && ws(t.front())) t.remove_prefix(1);
  while (!t.empty() && ws(t.back())) t.remove_suffix(1);
  return t;
}
std::optional<std::string> library_path(std::string_view coordinate) {
  std::string_view c = trim_white_space(coordinate);
  if (c.empty()) return std::nullopt;
  std::string_view ext = "jar";
  if (auto at = c.rfind('@'); at != std::string_view::npos) {
    ext = c.substr(at + 1);
    c = c.substr(0, at);
    if (ext.empty() || c.empty()) return std::nullopt;
  }
  std::string_view parts[5];
  std::size_t n = 0;
  for (std::size_t start = 0;;) {
    auto colon = c.find(':', start);
    if (n == 4) return std::nullopt;
    parts[n++] = c.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (n < 3) return std::nullopt;
  auto bad = [](std::string_view p) { return p.empty() || p.find_first_of("/\\") != std::string_view::npos || p.find("..") != std::string_view::npos; };
  for (std::size_t i = 0; i < n; ++i) if (bad(parts[i])) return std::nullopt;
  // Dots in the group become slashes below, so a leading one would make the result an absolute
  // path.
  if (bad(ext) || parts[0].front() == '.') return std::nullopt;
  std::string group(parts[0]);
  for (char& ch : group) if (ch == '.') ch = '/';
  // For example, "org.demo:lib:1.2:linux@zip" gives "org/demo/lib/1.2/lib-1.2-linux.zip"; without
  // "@zip" the ending is ".jar".
  std::string out = group + "/" + std::string(parts[1]) + "/" + std::string(parts[2]) + "/" + std::string(parts[1]) + "-" + std::string(parts[2]);
  if (n == 4) out += "-" + std::string(parts[3]);
  out += "." + std::string(ext);
  return out;
}
}  // namespace kvr_core
