#pragma once
// Stand-ins until the shared helpers land; same names and signatures.
#include <optional>
#include <string>
#include <string_view>
namespace kvr_core {
[[nodiscard]] bool is_safe_relative_path(std::string_view path) noexcept;
[[nodiscard]] bool is_plain_name(std::string_view name) noexcept;
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;
[[nodiscard]] inline bool is_blank(std::string_view text) noexcept { return trim_white_space(text).empty(); }
[[nodiscard]] std::optional<std::string> library_path(std::string_view coordinate);
}  // namespace kvr_core
