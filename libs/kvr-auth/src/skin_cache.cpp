/*
 * Reads texture data from profile replies and keeps a per-uuid index of it on disk, with image
 * files named after their URLs. Everything that can fail while reading yields an empty optional,
 * so a caller sees a missing, damaged or expired index alike, as a cache miss. Saving drops its
 * errors for the same reason: a lost index only costs another fetch. Index paths are built only
 * after the uuid passes the file name check.
 */
#include "kvr/auth/skin_cache.hpp"

#include "kvr/core/base64.hpp"
#include "kvr/core/digest.hpp"
#include "kvr/core/platform/atomic_file.hpp"
#include "kvr/core/platform/file_read.hpp"

namespace kvr_auth {

namespace {

// Either key of a member that may come under two; both present fail the document.
std::optional<std::optional<TextureEntry>> one_of_two(const KeyedOnce<TextureEntry>& a,
                                                      const KeyedOnce<TextureEntry>& b) {
  // The outer optional is empty on a conflict, the inner one when there is no entry, so callers
  // must test both levels.
  if (a.present && b.present) return std::nullopt;
  return a.present ? a.value : b.value;
}

std::optional<std::filesystem::path> index_path(const kvr_core::DataDirs& dirs, std::string_view uuid) {
  if (!uuid_fits_file_name(uuid)) return std::nullopt;
  auto path = kvr_core::skin_index_path(dirs, uuid);
  if (!path) return std::nullopt;
  return std::move(*path);
}

}  // namespace

// Accepts only hexadecimal digits and dashes, in any arrangement and length above zero. Slashes
// and dots are refused, so the text cannot lead to another folder.
bool uuid_fits_file_name(std::string_view uuid) noexcept {
  if (uuid.empty()) return false;
  for (char c : uuid) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<DecodedTextures> decode_textures_property(std::string_view value) {
  auto bytes = kvr_core::decode_base64(value, kvr_core::Base64Variant::Standard);
  if (!bytes) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto doc = kvr_core::json::from_text<TexturesDoc>(text);
  if (!doc) return std::nullopt;
  DecodedTextures out;
  // A document without textures is a valid answer with no skin and no cape, unlike the empty
  // optional for unreadable input.
  if (!doc->textures) return out;
  auto skin = one_of_two(doc->textures->skin_upper, doc->textures->skin_lower);
  auto cape = one_of_two(doc->textures->cape_upper, doc->textures->cape_lower);
  if (!skin || !cape) return std::nullopt;
  if (*skin) {
    out.skin_url = (*skin)->url;
    // Slim needs the exact text "slim"; missing metadata, a missing model or any other value
    // leaves the wide model.
    out.slim = (*skin)->metadata && (*skin)->metadata->model && *(*skin)->metadata->model == "slim";
  }
  if (*cape) out.cape_url = (*cape)->url;
  return out;
}

std::optional<ProfileResponse> read_profile_response(std::string_view body) {
  auto reply = kvr_core::json::from_text<ProfileResponse>(body);
  if (!reply) return std::nullopt;
  return std::move(*reply);
}

std::optional<SkinIndex> load_skin_index(const kvr_core::DataDirs& dirs, std::string_view uuid, std::uint64_t now) {
  const auto path = index_path(dirs, uuid);
  if (!path) return std::nullopt;
  auto text = kvr_core::platform::read_file(*path);
  if (!text) return std::nullopt;
  auto index = kvr_core::json::from_text<SkinIndex>(*text);
  if (!index) return std::nullopt;
  // If the clock was set back, the age counts as 0: fetched at 1000 and read at 900 would
  // otherwise wrap to a huge unsigned number and expire the entry.
  const std::uint64_t age = now >= index->fetched_at ? now - index->fetched_at : 0;
  // An age equal to the lifetime already counts as expired.
  if (age >= kSkinIndexLifetimeSecs) return std::nullopt;
  return std::move(*index);
}

// The record's own ordered text, laid out two spaces deep.
std::string skin_index_text(const SkinIndex& index) {
  // Parsed as ordered_json because the plain json type would sort the keys.
  return nlohmann::ordered_json::parse(kvr_core::json::to_text(index)).dump(2);
}

void save_skin_index(const kvr_core::DataDirs& dirs, std::string_view uuid, const SkinIndex& index) {
  const auto path = index_path(dirs, uuid);
  if (!path) return;
  // The error code overload avoids an exception; if the folder cannot be made, the write below
  // fails and is ignored too.
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  // A unique temporary name: two saves of one uuid never write into each other's file.
  (void)kvr_core::platform::write_file_durably(*path, skin_index_text(index));
}

// Hashing gives a fixed-length name free of URL characters. The same URL maps to the same file,
// whichever uuid uses it; whether the file exists is not checked.
std::filesystem::path skin_blob_path(const kvr_core::DataDirs& dirs, std::string_view url) {
  return kvr_core::skin_blob_dir(dirs) / (kvr_core::hex_digest(kvr_core::DigestKind::Sha1, url) + ".png");
}

}  // namespace kvr_auth
