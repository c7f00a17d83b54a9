#pragma once
// Modrinth versions and dependencies as the neutral file and relation records.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kvr/resource/modrinth/records.hpp"
#include "kvr/resource/resource_file.hpp"

namespace kvr_resource::modrinth {

// The first primary file, else the first file; none when the version has no files, or when
// that file's name is empty or its address is empty or not http(s).
[[nodiscard]] std::optional<ResourceFile> modrinth_version_to_file_entry(VersionEntry version);
// None for an empty project id or a type other than "required", "optional", "incompatible".
[[nodiscard]] std::optional<DependencyRelation> modrinth_dependency_to_relation(const VersionDependency& dependency);
// Those of fabric, forge, neoforge, quilt (in that order) that the list names, ASCII case ignored.
[[nodiscard]] std::vector<std::string> modrinth_supported_loaders(std::span<const std::string> names);

}  // namespace kvr_resource::modrinth
