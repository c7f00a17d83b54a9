#pragma once
// Lets a test stop a durable write at its most delicate moment.

#include <filesystem>

namespace kvr_core::platform::testing {

// Called after the temporary file is complete and flushed, right before the rename.
using BeforeRenameHook = void (*)(const std::filesystem::path& temp, const std::filesystem::path& target);
void set_before_rename_hook(BeforeRenameHook hook) noexcept;

}  // namespace kvr_core::platform::testing
