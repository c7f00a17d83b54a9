#pragma once
// The official addresses of the loaders' metadata documents and installer jars. Values are
// inserted unchanged; the callers have checked them (check_loader_choice). Mirror addresses are
// derived by the network layer, never here.

#include <string>
#include <string_view>

#include <kvr/loader/kinds.hpp>

namespace kvr_loader {

// Absolute addresses without a trailing "/".
struct LoaderBases {
  std::string forge_maven = "https://maven.minecraftforge.net";
  std::string neoforge_maven = "https://maven.neoforged.net/releases";
  std::string fabric_meta = "https://meta.fabricmc.net";
  friend bool operator==(const LoaderBases&, const LoaderBases&) = default;
};

[[nodiscard]] std::string forge_metadata_url(const LoaderBases& bases);
// The legacy list holds the 1.20.1 line, published under the artifact "forge".
[[nodiscard]] std::string neoforge_metadata_url(const LoaderBases& bases, bool legacy);
[[nodiscard]] std::string fabric_loader_list_url(const LoaderBases& bases);
[[nodiscard]] std::string fabric_profile_url(const LoaderBases& bases, std::string_view game_version,
                                             std::string_view loader_version);

struct NeoForgeArtifact {
  std::string artifact;  // "forge" (the 1.20.1 line) or "neoforge"
  std::string version;
  friend bool operator==(const NeoForgeArtifact&, const NeoForgeArtifact&) = default;
};
[[nodiscard]] NeoForgeArtifact neoforge_installer_artifact(std::string_view game_version,
                                                           std::string_view loader_version);

// Forge and NeoForge only.
[[nodiscard]] std::string forgelike_installer_url(const LoaderBases& bases, LoaderKind kind,
                                                  std::string_view game_version, std::string_view loader_version);

}  // namespace kvr_loader
