#pragma once
// CurseForge files and dependencies as the neutral file and relation records.

#include <optional>
#include <string_view>

#include "kvr/resource/curseforge/records.hpp"
#include "kvr/resource/resource_file.hpp"

namespace kvr_resource::curseforge {

// None for a file without a name. A file without an http(s) download address gets the one of
// the file CDN: `<cdn base>/files/<id / 1000>/<id % 1000>/<encoded name>`.
[[nodiscard]] std::optional<ResourceFile> curseforge_file_to_entry(CfFile file, std::string_view file_cdn_base);
// None for mod id 0 or a relation number other than 3, 2, 5.
[[nodiscard]] std::optional<DependencyRelation> curseforge_dependency_to_relation(const CfDependency& dependency);

}  // namespace kvr_resource::curseforge
