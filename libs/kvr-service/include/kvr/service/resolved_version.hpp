#pragma once
// An installed version read from disk and merged over the versions it inherits from.

#include <string_view>

#include <kvr/core/app_error.hpp>
#include <kvr/core/paths.hpp>
#include <kvr/launch/version_files.hpp>

namespace kvr_service::launch {

// At most the version and 7 ancestors are merged; a parent already merged or past that depth
// ends the walk silently. Every id is checked before its folder is read; an ancestor that is not
// installed fails the whole resolution with its read error.
[[nodiscard]] kvr_core::Result<kvr_launch::ResolvedVersion> load_resolved_version(const kvr_core::DataDirs& dirs,
                                                                                 std::string_view version_id);

}  // namespace kvr_service::launch
