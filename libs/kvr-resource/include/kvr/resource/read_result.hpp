#pragma once

#include <expected>
#include <string>

namespace kvr_resource {

// A platform reply read into its record, or the reader's text: the fault and
// " at line L column C".
template <class T>
using ReadResult = std::expected<T, std::string>;

}  // namespace kvr_resource
