/*
 * Turns one CurseForge file record into the neutral ResourceFile, or into nothing when it has no
 * file name. The platform's single tag list is split into loaders and game versions, the address
 * comes from the reply or is built on the CDN base, and dependencies go through their own mapping.
 * The record is taken by value and emptied by moves, so a member must be read before the line that
 * moves it.
 */
#include "kvr/resource/curseforge/mapping.hpp"

#include <algorithm>
#include <string>

#include "ascii.hpp"
#include "kvr/resource/url_text.hpp"

namespace kvr_resource::curseforge {
namespace {

constexpr std::uint32_t kSha1Algo = 1;
constexpr std::uint32_t kMd5Algo = 2;

std::optional<std::string> first_hash(const std::vector<CfHash>& hashes, std::uint32_t algo) {
  for (const auto& h : hashes) {
    if (h.algo == algo) return h.value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<DependencyRelation> curseforge_dependency_to_relation(const CfDependency& dependency) {
  // A zero id names no project. Relation numbers outside the three cases below also give nothing,
  // and the caller then skips the dependency.
  if (dependency.mod_id == 0) return std::nullopt;
  RelationKind relation;
  switch (dependency.relation_type) {
    case 3: relation = RelationKind::Required; break;
    case 2: relation = RelationKind::Optional; break;
    case 5: relation = RelationKind::Incompatible; break;
    default: return std::nullopt;
  }
  return DependencyRelation{std::to_string(dependency.mod_id), std::nullopt, relation};
}

std::optional<ResourceFile> curseforge_file_to_entry(CfFile file, std::string_view file_cdn_base) {
  if (file.file_name.empty()) return std::nullopt;
  ResourceFile out;
  // Tags "1.20.1", "Forge", "Client" give game version "1.20.1" and loader "forge". Loaders are
  // lower-cased and kept once; game versions keep their spelling and any repeats.
  for (auto& entry : file.game_versions) {
    if (entry.empty()) continue;
    const std::string lower = detail::ascii_lower(entry);
    if (lower == "fabric" || lower == "forge" || lower == "quilt" || lower == "neoforge") {
      if (std::find(out.loaders.begin(), out.loaders.end(), lower) == out.loaders.end()) out.loaders.push_back(lower);
    } else if (lower != "client" && lower != "server") {
      out.game_versions.push_back(std::move(entry));
    }
  }
  // Only http(s) addresses ever reach the download client; any other falls back to the CDN.
  if (file.download_url && is_http_url(*file.download_url)) {
    out.url = std::move(*file.download_url);
  } else {
    // Id 4567012 gives "/files/4567/12/": the remainder is not padded with zeros.
    out.url = std::string(file_cdn_base) + "/files/" + std::to_string(file.id / 1000) + "/" +
              std::to_string(file.id % 1000) + "/" + percent_encode_component(file.file_name);
  }
  for (const auto& dependency : file.dependencies) {
    if (auto relation = curseforge_dependency_to_relation(dependency)) out.dependencies.push_back(std::move(*relation));
  }
  out.dependency_count = out.dependencies.size();
  out.file_id = std::to_string(file.id);
  // `file_name` is copied here, not moved, because the next line still needs it.
  out.version_number = file.display_name.empty() ? file.file_name : std::move(file.display_name);
  out.filename = std::move(file.file_name);
  out.sha1 = first_hash(file.hashes, kSha1Algo);
  // An empty hash text stays in `sha1` but is not listed as a digest.
  if (out.sha1 && !out.sha1->empty()) out.digests.push_back({kvr_core::DigestKind::Sha1, *out.sha1});
  if (auto md5 = first_hash(file.hashes, kMd5Algo); md5 && !md5->empty()) {
    out.digests.push_back({kvr_core::DigestKind::Md5, std::move(*md5)});
  }
  switch (file.release_type) {
    case 2: out.release_type = "beta"; break;
    case 3: out.release_type = "alpha"; break;
    // Type 1 and any unknown number count as a release.
    default: out.release_type = "release"; break;
  }
  out.published = std::move(file.file_date);
  out.size = file.file_length;
  return out;
}

}  // namespace kvr_resource::curseforge
