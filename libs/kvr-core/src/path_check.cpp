#include "kvr/core/path_check.hpp"

namespace kvr_core {

bool is_plain_name(std::string_view name) noexcept {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name)
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
  return true;
}

bool is_safe_relative_path(std::string_view path) noexcept {
  // A leading '/' makes an empty first part, a trailing or doubled '/' an empty later one.
  for (;;) {
    const std::size_t slash = path.find('/');
    if (!is_plain_name(path.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace kvr_core
