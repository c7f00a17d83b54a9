#include "kvr/core/version_id.hpp"

#include <fmt/format.h>

#include "kvr/core/text.hpp"

namespace kvr_core {
namespace {

// C0 controls, DEL and the C1 controls (U+0080..U+009F, encoded C2 80..C2 9F) would let an id
// smuggle terminal escapes or NUL-truncated paths past the folder-name rules.
bool has_control_character(std::string_view id) noexcept {
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto b = static_cast<unsigned char>(id[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < id.size()) {
      const auto next = static_cast<unsigned char>(id[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

VoidResult validate_version_id(std::string_view id) {
  const bool refused = trim_white_space(id).empty() || id == "." || id == ".." ||
                       id.find_first_of("/\\:") != std::string_view::npos || has_control_character(id);
  if (refused) return std::unexpected(validation_error("版本名不合法", fmt::format("「{}」不是一个版本目录名", id)));
  return {};
}

}  // namespace kvr_core
