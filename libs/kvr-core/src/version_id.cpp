#include <kvr/core/version_id.hpp>

#include <string>

#include <kvr/core/text.hpp>

namespace kvr_core {

VoidResult validate_version_id(std::string_view id) {
  // NUL would cut the path short at the system call, naming another folder.
  const bool bad = is_blank(id) || id == "." || id == ".." || id.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos;
  if (!bad) return {};
  return std::unexpected(validation_error("版本名不合法", "「" + std::string(id) + "」不是一个版本目录名"));
}

}  // namespace kvr_core
