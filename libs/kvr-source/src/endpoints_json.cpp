/*
 * Binds JSON keys to members of the endpoints table and exposes two readers, one for parsed values
 * and one for raw text. Both rest on the single record declared here, so they accept the same keys
 * and fall back to the same defaults.
 */
#include "kvr/source/endpoints_json.hpp"

#include <nlohmann/json.hpp>

// Pairs a JSON key with a pointer to the member it fills, so the two names can differ in style:
// "gameFiles" fills game_files.
#define KVR_ENDPOINT(KEY, MEMBER) kvr_core::json::field(KEY, &kvr_source::Endpoints::MEMBER)

// A new member of Endpoints needs its own row here before JSON can set it. third_party_markers has
// no row, so it keeps its built-in list whatever the input says. Names are fully qualified because
// the record stands outside the namespace.
KVR_JSON_RECORD_OPTS(kvr_source::Endpoints, "Endpoints", kvr_core::json::record_all_default,
                     KVR_ENDPOINT("gameFiles", game_files), KVR_ENDPOINT("versionMetadata", version_metadata),
                     KVR_ENDPOINT("launcher", launcher), KVR_ENDPOINT("launcherMetadata", launcher_metadata),
                     KVR_ENDPOINT("libraries", libraries), KVR_ENDPOINT("assetObjects", asset_objects),
                     KVR_ENDPOINT("fabricMeta", fabric_meta), KVR_ENDPOINT("fabricMaven", fabric_maven),
                     KVR_ENDPOINT("forgeFiles", forge_files), KVR_ENDPOINT("forgeMaven", forge_maven),
                     KVR_ENDPOINT("neoforgeMaven", neoforge_maven), KVR_ENDPOINT("websiteDomain", website_domain),
                     KVR_ENDPOINT("mojangDomain", mojang_domain),
                     KVR_ENDPOINT("modrinthStagingApi", modrinth_staging_api),
                     KVR_ENDPOINT("modrinthApi", modrinth_api), KVR_ENDPOINT("modrinthCdn", modrinth_cdn),
                     KVR_ENDPOINT("curseforgeApi", curseforge_api),
                     KVR_ENDPOINT("curseforgeEdgeCdn", curseforge_edge_cdn),
                     KVR_ENDPOINT("curseforgeMediafilezCdn", curseforge_mediafilez_cdn),
                     KVR_ENDPOINT("curseforgeMediaCdn", curseforge_media_cdn),
                     KVR_ENDPOINT("curseforgeCdnDomain", curseforge_cdn_domain),
                     KVR_ENDPOINT("modrinthApiBase", modrinth_api_base),
                     KVR_ENDPOINT("curseforgeApiBase", curseforge_api_base),
                     KVR_ENDPOINT("curseforgeFileCdnBase", curseforge_file_cdn_base),
                     KVR_ENDPOINT("bmclapiBase", bmclapi_base), KVR_ENDPOINT("modMirrorHost", mod_mirror_host),
                     KVR_ENDPOINT("authlibInjectorBase", authlib_injector_base),
                     KVR_ENDPOINT("updateManifest", update_manifest));

namespace kvr_source {

kvr_core::json::JsonResult<Endpoints> endpoints_from_value(const nlohmann::json& value) {
  return kvr_core::json::from_value<Endpoints>(value);
}

// Takes unparsed text, so malformed JSON is reported through the same result type as a value of
// the wrong type.
kvr_core::json::JsonResult<Endpoints> endpoints_from_text(std::string_view text) {
  return kvr_core::json::from_text<Endpoints>(text);
}

}  // namespace kvr_source
