#pragma once
// Every public host and mirror base the launcher talks to, in one table. The application state
// carries one; tests replace the entries with 127.0.0.1 servers, and the rewriting rules work
// on whatever table they are given.

#include <array>
#include <string>

namespace kvr_source {

struct Endpoints {
  // Official game hosts, as URL prefixes (scheme and host) matched at the start of an address.
  std::string game_files = "https://piston-data.mojang.com";
  std::string version_metadata = "https://piston-meta.mojang.com";
  std::string launcher = "https://launcher.mojang.com";
  std::string launcher_metadata = "https://launchermeta.mojang.com";
  std::string libraries = "https://libraries.minecraft.net";
  std::string asset_objects = "https://resources.download.minecraft.net";

  // Loader hosts, as URL prefixes.
  std::string fabric_meta = "https://meta.fabricmc.net";
  std::string fabric_maven = "https://maven.fabricmc.net";
  std::string forge_files = "https://files.minecraftforge.net";
  std::string forge_maven = "https://maven.minecraftforge.net";
  std::string neoforge_maven = "https://maven.neoforged.net";

  // Plain-http addresses containing one of these domains are upgraded to https.
  std::string website_domain = "minecraft.net";
  std::string mojang_domain = "mojang.com";

  // Resource-platform hosts, matched anywhere in an address.
  std::string modrinth_staging_api = "staging-api.modrinth.com";
  std::string modrinth_api = "api.modrinth.com";
  std::string modrinth_cdn = "cdn.modrinth.com";
  std::string curseforge_api = "api.curseforge.com";
  std::string curseforge_edge_cdn = "edge.forgecdn.net";
  std::string curseforge_mediafilez_cdn = "mediafilez.forgecdn.net";
  std::string curseforge_media_cdn = "media.forgecdn.net";
  // The domain of every CurseForge file CDN host.
  std::string curseforge_cdn_domain = "forgecdn.net";
  // Bases the platform requests are written on (scheme and host, no trailing "/"); the hosts
  // above decide how they reach a mirror.
  std::string modrinth_api_base = "https://api.modrinth.com";
  std::string curseforge_api_base = "https://api.curseforge.com";
  std::string curseforge_file_cdn_base = "https://edge.forgecdn.net";

  // Mirrors.
  std::string bmclapi_base = "https://bmclapi2.bangbang93.com";  // no trailing slash
  std::string mod_mirror_host = "mod.mcimirror.top";              // bare host
  // authlib-injector's artifact service (its mirror lives under bmclapi_base).
  std::string authlib_injector_base = "https://authlib-injector.yushi.moe";

  // The signed self-update manifest; its signature is at the same address with ".sig" added.
  std::string update_manifest = "https://update.kavrel.app/update.json";

  // Other public mirror and download services whose addresses never enter a download's
  // candidate list (lower case; "bmclapi" covers every address of the built-in mirror).
  std::array<std::string, 5> third_party_markers{"bmclapi", "download.mcbbs.net", "mirrors.sjtug.sjtu.edu.cn",
                                                 "ghproxy.com", "ghproxy.net"};

  friend bool operator==(const Endpoints&, const Endpoints&) = default;
};

}  // namespace kvr_source
