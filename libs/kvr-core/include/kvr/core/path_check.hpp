#pragma once
// Checks for path pieces that come from outside (remote documents, archives, the page) before
// they are joined to a folder of ours.

#include <string_view>

namespace kvr_core {

// A relative path that stays below the folder it is joined to: parts separated by '/', none of
// them empty, "." or ".."; not absolute; no '\', ':' or NUL anywhere.
[[nodiscard]] bool is_safe_relative_path(std::string_view path) noexcept;

// One path component under the same rules: a plain file or folder name, no '/'.
[[nodiscard]] bool is_plain_name(std::string_view name) noexcept;

}  // namespace kvr_core
