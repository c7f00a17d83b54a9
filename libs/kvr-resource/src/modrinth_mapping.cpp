/*
 * Turns a Modrinth version, which may hold several files, into one neutral ResourceFile, and picks
 * the loaders it knows out of a list of names. A version gives nothing when it has no files or
 * when the chosen file lacks a name or an http(s) address. The version is taken by value and its
 * texts are moved out, so the order of reads matters.
 */
#include "kvr/resource/modrinth/mapping.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "ascii.hpp"
#include "kvr/resource/url_text.hpp"

namespace kvr_resource::modrinth {

std::optional<DependencyRelation> modrinth_dependency_to_relation(const VersionDependency& dependency) {
  // A dependency that gives just a version id is dropped as well. Type words must match exactly,
  // and others such as "embedded" give nothing.
  if (dependency.project_id.empty()) return std::nullopt;
  RelationKind relation;
  if (dependency.dependency_type == "required") {
    relation = RelationKind::Required;
  } else if (dependency.dependency_type == "optional") {
    relation = RelationKind::Optional;
  } else if (dependency.dependency_type == "incompatible") {
    relation = RelationKind::Incompatible;
  } else {
    return std::nullopt;
  }
  return DependencyRelation{dependency.project_id, dependency.version_id, relation};
}

std::optional<ResourceFile> modrinth_version_to_file_entry(VersionEntry version) {
  if (version.files.empty()) return std::nullopt;
  // The first file marked primary wins, else the first in the list. If the chosen one fails the
  // check below, the others are not tried.
  auto chosen = std::find_if(version.files.begin(), version.files.end(), [](const VersionFile& f) { return f.primary; });
  if (chosen == version.files.end()) chosen = version.files.begin();
  VersionFile& file = *chosen;
  // Only http(s) addresses ever reach the download client.
  if (file.url.empty() || file.filename.empty() || !is_http_url(file.url)) return std::nullopt;

  ResourceFile out;
  out.file_id = std::move(version.id);
  out.version_number = version.version_number.empty() ? std::move(version.name) : std::move(version.version_number);
  out.filename = std::move(file.filename);
  out.size = file.size;
  // The SHA-1 text is copied here because it is moved into `out.sha1` further down; swapping the
  // two would leave the digest with a moved-from text.
  if (file.hashes.sha1 && !file.hashes.sha1->empty()) out.digests.push_back({kvr_core::DigestKind::Sha1, *file.hashes.sha1});
  if (file.hashes.sha512 && !file.hashes.sha512->empty()) {
    out.digests.push_back({kvr_core::DigestKind::Sha512, std::move(*file.hashes.sha512)});
  }
  out.sha1 = std::move(file.hashes.sha1);
  out.url = std::move(file.url);
  // A time ending in "05.123456Z" becomes "05.123Z".
  if (version.date_published) out.published = trim_fractional_seconds(*version.date_published);
  // Other words pass through unchanged; just an empty one becomes "release".
  out.release_type = version.version_type.empty() ? std::string("release") : std::move(version.version_type);
  out.game_versions = std::move(version.game_versions);
  out.loaders = std::move(version.loaders);
  for (const auto& dependency : version.dependencies) {
    if (auto relation = modrinth_dependency_to_relation(dependency)) out.dependencies.push_back(std::move(*relation));
  }
  out.dependency_count = out.dependencies.size();
  return out;
}

std::vector<std::string> modrinth_supported_loaders(std::span<const std::string> names) {
  static constexpr std::array<std::string_view, 4> kKnown{"fabric", "forge", "neoforge", "quilt"};
  std::vector<std::string> out;
  // Walking the known names fixes the output order and keeps each once: "Quilt", "fabric",
  // "Fabric" give "fabric", "quilt".
  for (std::string_view known : kKnown) {
    if (std::any_of(names.begin(), names.end(),
                    [&](const std::string& name) { return detail::equals_ignoring_ascii_case(name, known); })) {
      out.emplace_back(known);
    }
  }
  return out;
}

}  // namespace kvr_resource::modrinth
