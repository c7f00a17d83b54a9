#pragma once
// Merging a version over the version it inherits from: as records, and as JSON text for a
// loader's version file.

#include <string>
#include <string_view>

#include <kvr/core/app_error.hpp>
#include <kvr/core/version_detail.hpp>

namespace kvr_core {

// One step of the walk over `inheritsFrom`: the child's own values win, libraries are joined
// child first without the parent's entries of the same identity, argument lists are joined
// child first. The result names no parent.
[[nodiscard]] VersionDetail merge_parent_version_detail(VersionDetail child, VersionDetail parent);

// Joins a loader's version JSON over the vanilla one into one self-contained version JSON
// text (keys sorted by bytes, two-space indent, no final newline) with the given id.
[[nodiscard]] Result<std::string> merge_inherited_version(std::string_view loader_text, std::string_view vanilla_text,
                                                          std::string_view id);

}  // namespace kvr_core
