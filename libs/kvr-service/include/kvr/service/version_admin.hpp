#pragma once
// Changes to one installed version on the user's request: delete, rename, icon, favourite and
// description; and the two id checks every version command passes first.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <kvr/core/app_error.hpp>
#include <kvr/core/paths.hpp>
#include <kvr/core/version_id.hpp>
#include <kvr/service/version_context.hpp>

namespace kvr_service::version_admin {

using kvr_core::validate_version_id;

// validate_version_id, then `versions/<id>` must be a directory (links followed).
[[nodiscard]] kvr_core::VoidResult ensure_version_exists(const kvr_core::DataDirs& dirs, std::string_view id);
// No running download and no live game of the version; `reason` names what either would spoil.
[[nodiscard]] kvr_core::VoidResult ensure_version_not_busy(const VersionActivity& activity, std::string_view id,
                                                           std::string_view reason);

// Runs `change` through activity.without_new_install when it is set, else directly.
[[nodiscard]] kvr_core::VoidResult without_new_install(const VersionActivity& activity, std::string_view id,
                                                       const std::function<kvr_core::VoidResult()>& change);

[[nodiscard]] kvr_core::VoidResult delete_installed_version(const VersionContext& ctx, std::string_view id);
// Returns the new id (trimmed).
[[nodiscard]] kvr_core::Result<std::string> rename_installed_version(const VersionContext& ctx, std::string_view id,
                                                                     std::string_view new_id);
[[nodiscard]] kvr_core::VoidResult rename_version_files(const kvr_core::DataDirs& dirs, std::string_view old_id,
                                                        std::string_view new_id);
[[nodiscard]] kvr_core::VoidResult set_version_icon(const kvr_core::DataDirs& dirs, std::string_view id,
                                                    std::string_view data_url);
[[nodiscard]] kvr_core::VoidResult clear_version_icon(const kvr_core::DataDirs& dirs, std::string_view id);
[[nodiscard]] kvr_core::VoidResult set_version_favorite(const kvr_core::DataDirs& dirs, std::string_view id,
                                                        bool favorite);
[[nodiscard]] kvr_core::VoidResult set_version_description(const kvr_core::DataDirs& dirs, std::string_view id,
                                                           std::string_view description);

}  // namespace kvr_service::version_admin
