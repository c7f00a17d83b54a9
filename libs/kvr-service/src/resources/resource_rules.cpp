/*
 * Holds the rules that turn platform data into the records shown to the user, without sending
 * requests itself. Modrinth and CurseForge entries are mapped to common hit, project and gallery
 * records, with image addresses passed through preferred_resource_url. Other parts write these
 * records as JSON, pick the default file for a target, reduce a platform's file name to one that
 * can be put in a folder, and select the installed versions that can take mods.
 */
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

KVR_JSON_RECORD(rs::ResourceLink, "ResourceLink", field("label", &rs::ResourceLink::label),
                field("url", &rs::ResourceLink::url));

KVR_JSON_RECORD(rs::ResourceGalleryItem, "ResourceGalleryItem", field("url", &rs::ResourceGalleryItem::url),
                field("title", &rs::ResourceGalleryItem::title));

KVR_JSON_RECORD(rs::ResourceProject, "ResourceProject", field("source", &rs::ResourceProject::source),
                field("id", &rs::ResourceProject::id), field("url", &rs::ResourceProject::url),
                field("title", &rs::ResourceProject::title), field("description", &rs::ResourceProject::description),
                field("body", &rs::ResourceProject::body), field("iconUrl", &rs::ResourceProject::icon_url),
                field("author", &rs::ResourceProject::author), field("downloads", &rs::ResourceProject::downloads),
                field("followers", &rs::ResourceProject::followers),
                field("published", &rs::ResourceProject::published), field("updated", &rs::ResourceProject::updated),
                field("categories", &rs::ResourceProject::categories),
                field("loaders", &rs::ResourceProject::loaders),
                field("clientSide", &rs::ResourceProject::client_side),
                field("serverSide", &rs::ResourceProject::server_side),
                field("license", &rs::ResourceProject::license), field("gallery", &rs::ResourceProject::gallery),
                field("links", &rs::ResourceProject::links));

KVR_JSON_RECORD(rs::ResourceDependency, "ResourceDependency", field("project", &rs::ResourceDependency::project),
                field("relation", &rs::ResourceDependency::relation), field("file", &rs::ResourceDependency::file),
                field("installed", &rs::ResourceDependency::installed),
                field("reason", &rs::ResourceDependency::reason));

KVR_JSON_RECORD(rs::ResourceFileList, "ResourceFileList", field("items", &rs::ResourceFileList::items),
                field("defaultFileId", &rs::ResourceFileList::default_file_id),
                field("dependencies", &rs::ResourceFileList::dependencies),
                field("truncated", &rs::ResourceFileList::truncated));

namespace kvr_service::resources {

std::string resource_dependencies_json_text(const std::vector<ResourceDependency>& dependencies) {
  return kvr_core::json::to_text(dependencies);
}

std::string resource_file_list_json_text(const ResourceFileList& list) { return kvr_core::json::to_text(list); }

// Narrows the files to the target, lets pick_default_file_id choose an id, then looks that id up
// again. The result is a copy, so it does not depend on `files` staying alive; no fitting choice
// gives none.
std::optional<ResourceFile> pick_best_file_for_target(const std::vector<ResourceFile>& files,
                                                      std::string_view game_version, std::string_view loader) {
  const auto fitting = kvr_resource::filter_files_for_target(files, game_version, loader);
  const auto id = kvr_resource::pick_default_file_id(fitting);
  if (!id) return std::nullopt;
  for (const auto* f : fitting) {
    if (f->file_id == *id) return *f;
  }
  return std::nullopt;
}

std::string resource_project_json_text(const ResourceProject& project) { return kvr_core::json::to_text(project); }

std::string project_targets_json_text(const std::vector<ProjectTarget>& targets) {
  // The four keys of the target, then `installed`.
  std::string out = "[";
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (i) out += ',';
    std::string one = kvr_core::json::to_text(targets[i].target);
    // The closing brace comes off so that one more key fits inside the object: {"a":1} becomes
    // {"a":1,"installed":true}. The added text starts with a comma, so the target must serialise
    // to an object with at least one key.
    one.pop_back();
    one += targets[i].installed ? R"(,"installed":true})" : R"(,"installed":false})";
    out += one;
  }
  out += ']';
  return out;
}

std::string resource_search_page_json_text(const ResourceSearchPage& page) { return kvr_core::json::to_text(page); }

std::string install_targets_json_text(const std::vector<InstallTarget>& targets) {
  return kvr_core::json::to_text(targets);
}

// The match is exact and case-sensitive; other text comes back as an Unsupported error that quotes
// it.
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
  // Counts the leading non-empty parts that belong to the path prefix and cannot be a file name.
  // `\\server\share\a.jar` yields "a.jar", while `\\server\share` yields none.
  std::size_t skip_parts = 0;
  if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) {
    skip_parts = 2;  // \\server\share: both belong to the prefix
  } else if (is_drive_prefix(name)) {
    // Cuts the drive only, so both `C:\mods\a.jar` and `C:a.jar` end in "a.jar".
    name.remove_prefix(2);
  }
  std::optional<std::string_view> last;
  std::size_t start = 0;
  // `start` may equal the size, where substr gives an empty part that is skipped; the step past
  // `end` then ends the loop. Empty parts from doubled or trailing separators are passed over the
  // same way, so `a.jar/` still gives "a.jar".
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    if (!part.empty()) {
      if (skip_parts > 0) {
        --skip_parts;
      } else if (part == "..") {
        // Remembered rather than resolved: "a/.." must not fall back to "a". A later normal part
        // replaces it, so "a/../b.jar" gives "b.jar".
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

// Expects one component from last_component, which is why the separators are not in its list. It
// refuses invalid UTF-8, control characters and the characters Windows does not allow in names.
bool is_safe_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || !kvr_core::is_valid_utf8(name)) return false;
  return std::none_of(name.begin(), name.end(), [](char ch) {
    // Without the cast, bytes of multi-byte UTF-8 characters would be negative where char is
    // signed, and the `< 0x20` test would refuse names such as "模组.jar".
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
  });
}

}  // namespace

// Gives a single path component, so joining it to a folder names an entry directly in that folder.
// `x\y\a.jar` becomes "a.jar"; "what?.jar" and an empty name become "mod.jar". Installing and
// checking for installed files must both use this function, or they would look for different
// names.
std::string safe_mod_file_name(std::string_view name) {
  const auto last = last_component(name);
  if (last && is_safe_file_name(*last)) return std::string(*last);
  return "mod.jar";
}

// Takes the first candidate under the current metadata source settings, or the address itself when
// there is none. The settings are read again on every call, so a changed setting takes effect with
// the next record.
std::string preferred_resource_url(const sources::SourceAccess& access, std::string_view url) {
  const auto candidates = kvr_source::candidate_urls(*access.endpoints, sources::read_metadata_source_settings(access),
                                                     kvr_source::SourceKind::Resources, url);
  return candidates.empty() ? std::string(url) : candidates.front();
}

namespace {

// Differs from non_empty for text made only of white space: " " is blank, yet it is not empty.
bool non_blank(const std::optional<std::string>& text) { return text && !kvr_core::is_blank(*text); }
bool non_empty(const std::optional<std::string>& text) { return text && !text->empty(); }
std::optional<std::string> if_non_empty(const std::optional<std::string>& text) {
  return non_empty(text) ? text : std::nullopt;
}

void push_resource_link(std::vector<ResourceLink>& links, std::string_view label, const std::optional<std::string>& url) {
  // A missing or blank address adds no link, so the list holds just the links that lead somewhere.
  // The address is stored untrimmed.
  if (non_blank(url)) links.push_back({std::string(label), *url});
}

// Translates the numeric loader ids of the file indexes to names. Many indexes can name the same
// loader, so a name is added once, in order of first appearance: 4, 1, 4 gives "fabric", "forge".
std::vector<std::string> curseforge_loaders(const std::vector<kvr_resource::curseforge::FileIndex>& indexes) {
  std::vector<std::string> out;
  for (const auto& index : indexes) {
    if (!index.mod_loader) continue;
    std::string_view name;
    switch (*index.mod_loader) {
      case 1: name = "forge"; break;
      case 4: name = "fabric"; break;
      case 5: name = "quilt"; break;
      case 6: name = "neoforge"; break;
      // This `continue` belongs to the for loop: an id without a name here skips the whole index
      // instead of adding an empty name.
      default: continue;
    }
    if (std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
  }
  return out;
}

}  // namespace

ResourceHit curseforge_entry_to_hit(const sources::SourceAccess& access, const kvr_resource::curseforge::Entry& entry) {
  ResourceHit hit;
  hit.source = ResourceSource::Curseforge;
  hit.id = std::to_string(entry.id);
  if (entry.links && entry.links->website_url) {
    hit.url = *entry.links->website_url;
  } else if (entry.slug) {
    // The project page can be built from the slug when the entry carries no website address. With
    // neither of them, `url` keeps its default value.
    hit.url = std::string(kCurseForgeSite) + "/minecraft/mc-mods/" + *entry.slug;
  }
  hit.title = entry.name;
  hit.description = std::string(kvr_core::trim_white_space(entry.summary));
  // An entry can list several authors, or none; the hit shows the first.
  if (!entry.authors.empty()) hit.author = entry.authors.front().name;
  if (entry.logo && entry.logo->thumbnail_url && !entry.logo->thumbnail_url->empty()) {
    hit.icon_url = preferred_resource_url(access, *entry.logo->thumbnail_url);
  }
  hit.downloads = entry.download_count;
  hit.updated = entry.date_modified;
  hit.loaders = curseforge_loaders(entry.latest_files_indexes);
  return hit;
}

ResourceHit modrinth_hit_to_resource_hit(const sources::SourceAccess& access, const kvr_resource::modrinth::Hit& in) {
  ResourceHit hit;
  hit.source = ResourceSource::Modrinth;
  hit.id = in.project_id;
  // The project id stands in for a missing slug in the page address.
  hit.url = std::string(kModrinthSite) + "/mod/" + (in.slug ? *in.slug : in.project_id);
  hit.title = in.title;
  hit.description = std::string(kvr_core::trim_white_space(in.description));
  hit.author = in.author;
  if (in.icon_url && !in.icon_url->empty()) hit.icon_url = preferred_resource_url(access, *in.icon_url);
  hit.downloads = in.downloads;
  if (in.date_modified) hit.updated = kvr_resource::trim_fractional_seconds(*in.date_modified);
  // The loaders are picked out of the hit's categories, in contrast to a full project, whose own
  // loader list comes first.
  hit.loaders = kvr_resource::modrinth::modrinth_supported_loaders(in.categories);
  return hit;
}

std::optional<ResourceGalleryItem> modrinth_gallery_to_item(const sources::SourceAccess& access,
                                                            const kvr_resource::modrinth::GalleryEntry& entry) {
  // The raw address is used only when `url` is empty. An entry with neither yields none, and the
  // caller leaves it out of the gallery.
  const std::string& address = entry.url.empty() ? entry.raw_url : entry.url;
  if (address.empty()) return std::nullopt;
  return ResourceGalleryItem{preferred_resource_url(access, address), non_blank(entry.title) ? entry.title : std::nullopt};
}

std::optional<ResourceGalleryItem> curseforge_screenshot_to_item(const sources::SourceAccess& access,
                                                                 const kvr_resource::curseforge::Screenshot& shot) {
  // The full image is preferred and the thumbnail replaces it when missing or empty. The second
  // check is still needed, since the thumbnail may be missing too.
  const std::optional<std::string>& address = non_empty(shot.url) ? shot.url : shot.thumbnail_url;
  if (!non_empty(address)) return std::nullopt;
  return ResourceGalleryItem{preferred_resource_url(access, *address), non_blank(shot.title) ? shot.title : std::nullopt};
}

// Makes the same kind of record as a search hit from a full project entry, as used for
// dependencies. The author is left at its default here.
ResourceHit modrinth_project_to_hit(const sources::SourceAccess& access, const kvr_resource::modrinth::ProjectEntry& p) {
  ResourceHit hit;
  hit.source = ResourceSource::Modrinth;
  hit.id = p.id;
  hit.url = std::string(kModrinthSite) + "/mod/" + (p.slug ? *p.slug : p.id);
  hit.title = p.title;
  hit.description = std::string(kvr_core::trim_white_space(p.description));
  if (non_empty(p.icon_url)) hit.icon_url = preferred_resource_url(access, *p.icon_url);
  hit.downloads = p.downloads;
  if (p.date_modified) hit.updated = kvr_resource::trim_fractional_seconds(*p.date_modified);
  // The project's own loader list wins; the categories are searched for loader names only if that
  // list is empty.
  hit.loaders = p.loaders.empty() ? kvr_resource::modrinth::modrinth_supported_loaders(p.categories) : p.loaders;
  return hit;
}

// Builds the detail view. Optional text that is blank or empty is left unset instead of being
// passed on as an empty string, so a reader can tell from the field alone whether there is
// something to show.
ResourceProject modrinth_project_to_view(const sources::SourceAccess& access,
                                         const kvr_resource::modrinth::ProjectEntry& p) {
  ResourceProject out;
  out.source = ResourceSource::Modrinth;
  out.id = p.id;
  out.url = std::string(kModrinthSite) + "/mod/" + (p.slug ? *p.slug : p.id);
  out.title = p.title;
  out.description = std::string(kvr_core::trim_white_space(p.description));
  if (non_blank(p.body)) out.body = p.body;
  if (non_empty(p.icon_url)) out.icon_url = preferred_resource_url(access, *p.icon_url);
  out.downloads = p.downloads;
  out.followers = p.followers;
  if (p.published) out.published = kvr_resource::trim_fractional_seconds(*p.published);
  if (p.date_modified) out.updated = kvr_resource::trim_fractional_seconds(*p.date_modified);
  out.categories = p.categories;
  out.loaders = p.loaders.empty() ? kvr_resource::modrinth::modrinth_supported_loaders(p.categories) : p.loaders;
  out.client_side = if_non_empty(p.client_side);
  out.server_side = if_non_empty(p.server_side);
  if (p.license && !p.license->id.empty()) out.license = p.license->id;
  for (const auto& entry : p.gallery) {
    // An entry without an address gives no item, so the gallery may be shorter than the platform's
    // list.
    if (auto item = modrinth_gallery_to_item(access, entry)) out.gallery.push_back(std::move(*item));
  }
  push_resource_link(out.links, "问题反馈", p.issues_url);
  push_resource_link(out.links, "源码", p.source_url);
  push_resource_link(out.links, "Wiki", p.wiki_url);
  push_resource_link(out.links, "Discord", p.discord_url);
  return out;
}

// The CurseForge counterpart of modrinth_project_to_view. Body, followers, client and server side
// and license are not filled here and keep their defaults.
ResourceProject curseforge_project_to_view(const sources::SourceAccess& access,
                                           const kvr_resource::curseforge::Entry& e) {
  ResourceProject out;
  out.source = ResourceSource::Curseforge;
  out.id = std::to_string(e.id);
  if (e.links && non_empty(e.links->website_url)) {
    out.url = *e.links->website_url;
  } else if (e.slug) {
    out.url = std::string(kCurseForgeSite) + "/minecraft/mc-mods/" + *e.slug;
  }
  out.title = e.name;
  out.description = std::string(kvr_core::trim_white_space(e.summary));
  if (e.logo && non_empty(e.logo->thumbnail_url)) out.icon_url = preferred_resource_url(access, *e.logo->thumbnail_url);
  if (!e.authors.empty()) out.author = e.authors.front().name;
  out.downloads = e.download_count;
  out.published = e.date_created;
  out.updated = e.date_modified;
  for (const auto& c : e.categories) {
    // Unnamed categories are skipped, as they would show up as empty labels.
    if (!c.name.empty()) out.categories.push_back(c.name);
  }
  out.loaders = curseforge_loaders(e.latest_files_indexes);
  for (const auto& shot : e.screenshots) {
    if (auto item = curseforge_screenshot_to_item(access, shot)) out.gallery.push_back(std::move(*item));
  }
  // The whole links object is optional, so it is tested once before its members are read;
  // push_resource_link then deals with missing single addresses.
  if (e.links) {
    push_resource_link(out.links, "Wiki", e.links->wiki_url);
    push_resource_link(out.links, "问题反馈", e.links->issues_url);
    push_resource_link(out.links, "源码", e.links->source_url);
  }
  return out;
}

std::vector<InstallTarget> collect_install_targets(const std::vector<versions::InstalledVersion>& installed) {
  std::vector<InstallTarget> out;
  for (const auto& v : installed) {
    // A version without a game version cannot be matched against a platform's files, so it is no
    // target even if it is valid and modable.
    if (!v.valid || !v.modable || !v.game_version) continue;
    std::string_view loader;
    switch (v.kind) {
      case kvr_core::VersionKind::Forge: loader = "forge"; break;
      case kvr_core::VersionKind::NeoForge: loader = "neoforge"; break;
      case kvr_core::VersionKind::Fabric: loader = "fabric"; break;
      // Kinds other than these three have no loader name to search with and are left out, which
      // also decides which versions resource_targets and find_target can see.
      default: continue;
    }
    out.push_back({v.id, *v.game_version, std::string(loader), v.modified_ms});
  }
  kvr_resource::sort_install_targets(out);
  return out;
}

}  // namespace kvr_service::resources
