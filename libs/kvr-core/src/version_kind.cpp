/*
 * Works out which loader or release type a version belongs to, and converts kinds to and from
 * their names. Detection collects marks from library names, the id and the main class, then tests
 * them in a fixed order. The declared type is consulted only when no loader left a mark.
 */
#include <kvr/core/version_kind.hpp>

#include <string>

namespace kvr_core {

std::string_view version_kind_name(VersionKind kind) noexcept { return json::enum_name(kind); }

json::JsonResult<VersionKind> version_kind_from_name(std::string_view name) {
  if (auto kind = json::enum_from_name<VersionKind>(name)) return *kind;
  return std::unexpected(json::JsonError{json::unknown_variant_message<VersionKind>(name), std::nullopt});
}

void detect_loader(LoaderMarks& marks, std::string_view text) noexcept {
  // Substring tests on the ASCII-lowered text, without a copy.
  auto contains = [text](std::string_view needle) noexcept {
    if (needle.size() > text.size()) return false;
    for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
      std::size_t i = 0;
      for (; i < needle.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[at + i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c != static_cast<unsigned char>(needle[i])) break;
      }
      if (i == needle.size()) return true;
    }
    return false;
  };
  if (contains("neoforge")) marks.neo_forge = true;
  if (contains("fabric")) marks.fabric = true;
  // Also true for every "neoforge" text, since that contains "forge"; both marks are then set.
  if (contains("forge")) marks.forge = true;
  if (contains("optifine")) marks.optifine = true;
  // LiteLoader's own package prefix (com.mumfrey.liteloader) also gives it away.
  if (contains("liteloader") || contains("mumfrey")) marks.lite_loader = true;
}

VersionKind detect_version_kind(std::string_view id, const std::optional<std::string>& type,
                                const std::optional<std::string>& main_class,
                                std::span<const Library> libraries) noexcept {
  // Marks are only ever set, so the order in which the texts are searched does not matter.
  LoaderMarks marks;
  for (const Library& library : libraries) detect_loader(marks, library.name);
  detect_loader(marks, id);
  if (main_class) detect_loader(marks, *main_class);
  // NeoForge must be tested before Forge, or it would be reported as Forge. A version of type
  // "release" with a library named "net.fabricmc:fabric-loader" is Fabric, not Vanilla.
  if (marks.neo_forge) return VersionKind::NeoForge;
  if (marks.fabric) return VersionKind::Fabric;
  if (marks.forge) return VersionKind::Forge;
  if (marks.optifine) return VersionKind::OptiFine;
  if (marks.lite_loader) return VersionKind::LiteLoader;
  if (!type) return VersionKind::Unknown;
  // The type must match in exact case; an unfamiliar one gives Unknown.
  if (*type == "release") return VersionKind::Vanilla;
  if (*type == "snapshot") return VersionKind::Snapshot;
  if (*type == "old_alpha") return VersionKind::OldAlpha;
  if (*type == "old_beta") return VersionKind::OldBeta;
  return VersionKind::Unknown;
}

}  // namespace kvr_core
