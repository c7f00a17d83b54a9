#pragma once
// Finding the files of one version folder: its JSON and its client jar.

#include <filesystem>
#include <optional>
#include <string_view>

namespace kvr_core {

// `<id>.jar` / `<id>.json` when it is a file, else the first such file of the folder.
[[nodiscard]] std::optional<std::filesystem::path> locate_version_jar(const std::filesystem::path& version_dir,
                                                                      std::string_view id);
[[nodiscard]] std::optional<std::filesystem::path> locate_version_json(const std::filesystem::path& version_dir,
                                                                       std::string_view id);
// Files only (links followed), extension compared without ASCII case, first by name bytes.
[[nodiscard]] std::optional<std::filesystem::path> first_file_with_extension(const std::filesystem::path& dir,
                                                                             std::string_view extension);

}  // namespace kvr_core
