#pragma once
// Texts in their debug form: quoted, with quotes, backslashes and control characters escaped.

#include <string>
#include <string_view>

namespace kvr_core::detail {

void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace kvr_core::detail
