#include <algorithm>
#include <array>

#include "kvr/core/json.hpp"
#include "kvr/core/text.hpp"
#include "kvr/resource/modrinth/mapping.hpp"
#include "kvr/resource/resource_json.hpp"
#include "kvr/service/resources.hpp"

namespace rs = kvr_service::resources;
using kvr_core::json::field;

KVR_JSON_RECORD(rs::ResourceHit, "ResourceHit", field("source", &rs::ResourceHit::source),
                field("id", &rs::ResourceHit::id), field("url", &rs::ResourceHit::url),
                field("title", &rs::ResourceHit::title), field("description", &rs::ResourceHit::description),
                field("author", &rs::ResourceHit::author), field("iconUrl", &rs::ResourceHit::icon_url),
                field("downloads", &rs::ResourceHit::downloads), field("updated", &rs::ResourceHit::updated),
                field("loaders", &rs::ResourceHit::loaders));

KVR_JSON_RECORD(rs::ResourceSearchPage, "ResourceSearchPage", field("items", &rs::ResourceSearchPage::items),
                field("total", &rs::ResourceSearchPage::total), field("offset", &rs::ResourceSearchPage::offset),
                field("hasMore", &rs::ResourceSearchPage::has_more));

namespace kvr_service::resources {

std::string resource_search_page_json_text(const ResourceSearchPage& page) { return kvr_core::json::to_text(page); }

std::string install_targets_json_text(const std::vector<InstallTarget>& targets) {
  return kvr_core::json::to_text(targets);
}

kvr_core::Result<ResourceSource> parse_resource_source(std::string_view text) {
  if (text == "modrinth") return ResourceSource::Modrinth;
  if (text == "curseforge") return ResourceSource::Curseforge;
  return std::unexpected(
      kvr_core::app_error_with_code(kvr_core::ErrorCode::Unsupported, "未知的下载源", "不认识的 Mod 源：" + std::string(text)));
}

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive_prefix(std::string_view part) {
  return part.size() >= 2 && part[1] == ':' && ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

// The last normal component of a name read as a Windows path, or none.
std::optional<std::string_view> last_component(std::string_view name) {
  std::size_t skip_parts = 0;
  if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) {
    skip_parts = 2;  // \\server\share: both belong to the prefix
  } else if (is_drive_prefix(name)) {
    name.remove_prefix(2);
  }
  std::optional<std::string_view> last;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    if (!part.empty()) {
      if (skip_parts > 0) {
        --skip_parts;
      } else if (part == "..") {
        last = part;
      } else if (part != ".") {
        last = part;
      }
    }
    start = end + 1;
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

bool is_safe_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || !kvr_core::is_valid_utf8(name)) return false;
  return std::none_of(name.begin(), name.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
  });
}

}  // namespace

std::string safe_mod_file_name(std::string_view name) {
  const auto last = last_component(name);
  if (last && is_safe_file_name(*last)) return std::string(*last);
  return "mod.jar";
}

std::string preferred_resource_url(const sources::SourceAccess& access, std::string_view url) {
  const auto candidates = kvr_source::candidate_urls(*access.endpoints, sources::read_metadata_source_settings(access),
                                                     kvr_source::SourceKind::Resources, url);
  return candidates.empty() ? std::string(url) : candidates.front();
}

ResourceHit curseforge_entry_to_hit(const sources::SourceAccess& access, const kvr_resource::curseforge::Entry& entry) {
  ResourceHit hit;
  hit.source = ResourceSource::Curseforge;
  hit.id = std::to_string(entry.id);
  if (entry.links && entry.links->website_url) {
    hit.url = *entry.links->website_url;
  } else if (entry.slug) {
    hit.url = std::string(kCurseForgeSite) + "/minecraft/mc-mods/" + *entry.slug;
  }
  hit.title = entry.name;
  hit.description = std::string(kvr_core::trim_white_space(entry.summary));
  if (!entry.authors.empty()) hit.author = entry.authors.front().name;
  if (entry.logo && entry.logo->thumbnail_url && !entry.logo->thumbnail_url->empty()) {
    hit.icon_url = preferred_resource_url(access, *entry.logo->thumbnail_url);
  }
  hit.downloads = entry.download_count;
  hit.updated = entry.date_modified;
  for (const auto& index : entry.latest_files_indexes) {
    if (!index.mod_loader) continue;
    std::string_view name;
    switch (*index.mod_loader) {
      case 1: name = "forge"; break;
      case 4: name = "fabric"; break;
      case 5: name = "quilt"; break;
      case 6: name = "neoforge"; break;
      default: continue;
    }
    if (std::find(hit.loaders.begin(), hit.loaders.end(), name) == hit.loaders.end()) hit.loaders.emplace_back(name);
  }
  return hit;
}

ResourceHit modrinth_hit_to_resource_hit(const sources::SourceAccess& access, const kvr_resource::modrinth::Hit& in) {
  ResourceHit hit;
  hit.source = ResourceSource::Modrinth;
  hit.id = in.project_id;
  hit.url = std::string(kModrinthSite) + "/mod/" + (in.slug ? *in.slug : in.project_id);
  hit.title = in.title;
  hit.description = std::string(kvr_core::trim_white_space(in.description));
  hit.author = in.author;
  if (in.icon_url && !in.icon_url->empty()) hit.icon_url = preferred_resource_url(access, *in.icon_url);
  hit.downloads = in.downloads;
  if (in.date_modified) hit.updated = kvr_resource::trim_fractional_seconds(*in.date_modified);
  hit.loaders = kvr_resource::modrinth::modrinth_supported_loaders(in.categories);
  return hit;
}

std::vector<InstallTarget> collect_install_targets(const std::vector<versions::InstalledVersion>& installed) {
  std::vector<InstallTarget> out;
  for (const auto& v : installed) {
    if (!v.valid || !v.modable || !v.game_version) continue;
    std::string_view loader;
    switch (v.kind) {
      case kvr_core::VersionKind::Forge: loader = "forge"; break;
      case kvr_core::VersionKind::NeoForge: loader = "neoforge"; break;
      case kvr_core::VersionKind::Fabric: loader = "fabric"; break;
      default: continue;
    }
    out.push_back({v.id, *v.game_version, std::string(loader), v.modified_ms});
  }
  kvr_resource::sort_install_targets(out);
  return out;
}

}  // namespace kvr_service::resources
