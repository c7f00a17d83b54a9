/*
 * Builds download addresses by formatting values into fixed paths below the given bases, with no
 * network access and no escaping. A NeoForge installer address first goes through
 * neoforge_installer_artifact for its artifact and version, while a Forge one joins game and
 * loader version directly. The functions keep no state, so they can be called in any order.
 */
#include "kvr/loader/addresses.hpp"

#include <fmt/format.h>

namespace kvr_loader {

namespace {
constexpr std::string_view kLegacyGame = "1.20.1";
}

std::string forge_metadata_url(const LoaderBases& b) {
  return fmt::format("{}/net/minecraftforge/forge/maven-metadata.xml", b.forge_maven);
}

std::string neoforge_metadata_url(const LoaderBases& b, bool legacy) {
  return fmt::format("{}/net/neoforged/{}/maven-metadata.xml", b.neoforge_maven, legacy ? "forge" : "neoforge");
}

std::string fabric_loader_list_url(const LoaderBases& b) { return fmt::format("{}/v2/versions/loader", b.fabric_meta); }

std::string fabric_profile_url(const LoaderBases& b, std::string_view game_version, std::string_view loader_version) {
  return fmt::format("{}/v2/versions/loader/{}/{}/profile/json", b.fabric_meta, game_version, loader_version);
}

NeoForgeArtifact neoforge_installer_artifact(std::string_view game_version, std::string_view loader_version) {
  const std::string prefix = std::string(kLegacyGame) + "-";
  // Game 1.20.1 with loader 47.1.0 gives artifact "forge" and version "1.20.1-47.1.0".
  if (game_version == kLegacyGame && !loader_version.starts_with(prefix))
    return {"forge", prefix + std::string(loader_version)};
  return {"neoforge", std::string(loader_version)};
}

std::string forgelike_installer_url(const LoaderBases& b, LoaderKind kind, std::string_view game_version,
                                    std::string_view loader_version) {
  if (kind == LoaderKind::NeoForge) {
    const auto a = neoforge_installer_artifact(game_version, loader_version);
    // Artifact and version each appear twice, as folders and in the file name.
    return fmt::format("{}/net/neoforged/{}/{}/{}-{}-installer.jar", b.neoforge_maven, a.artifact, a.version, a.artifact,
                       a.version);
  }
  // The game version comes first: "1.20.1-47.2.0".
  const std::string coordinate = fmt::format("{}-{}", game_version, loader_version);
  return fmt::format("{}/net/minecraftforge/forge/{}/forge-{}-installer.jar", b.forge_maven, coordinate, coordinate);
}

}  // namespace kvr_loader
