#pragma once
// Skins published by an authentication server: the profile reply and its "textures" property,
// the six-hour skin index per player uuid and the image cache named by the SHA-1 of the URL.
// Everything here is best effort: a missing, unreadable or malformed input gives nothing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvr/core/json.hpp"
#include "kvr/core/paths.hpp"

namespace kvr_auth {

// The session service's profile reply; the player's id and name are not read.
struct ProfileProperty {
  std::string name;
  std::string value;  // for "textures": Base64 of a TexturesDoc
};
struct ProfileResponse {
  std::vector<ProfileProperty> properties;
};

struct TextureMetadata {
  std::optional<std::string> model;
};
struct TextureEntry {
  std::string url;
  std::optional<TextureMetadata> metadata;
};

// A member that may come under either of two keys: seeing it at all (null included) counts, so
// that both keys in one object can be refused.
template <class T>
struct KeyedOnce {
  bool present = false;
  std::optional<T> value;
};

struct TexturesSet {
  KeyedOnce<TextureEntry> skin_upper;
  KeyedOnce<TextureEntry> skin_lower;
  KeyedOnce<TextureEntry> cape_upper;
  KeyedOnce<TextureEntry> cape_lower;
};
struct TexturesDoc {
  std::optional<TexturesSet> textures;
};

struct DecodedTextures {
  std::optional<std::string> skin_url;
  std::optional<std::string> cape_url;
  bool slim = false;  // the skin's metadata model is exactly "slim"
  friend bool operator==(const DecodedTextures&, const DecodedTextures&) = default;
};

// Members in writing order; all four are always written.
struct SkinIndex {
  std::optional<std::string> skin_url;
  std::optional<std::string> cape_url;
  std::optional<std::string> model;  // "slim" or "default"; only "slim" reads as slim
  std::uint64_t fetched_at = 0;      // whole seconds since the Unix epoch
  friend bool operator==(const SkinIndex&, const SkinIndex&) = default;
};

inline constexpr std::uint64_t kSkinIndexLifetimeSecs = 21'600;

// Only non-empty texts of ASCII hexadecimal digits and hyphens name an index file.
[[nodiscard]] bool uuid_fits_file_name(std::string_view uuid) noexcept;

[[nodiscard]] std::optional<DecodedTextures> decode_textures_property(std::string_view value);
[[nodiscard]] std::optional<ProfileResponse> read_profile_response(std::string_view body);

// The index when it exists, reads and is younger than six hours at `now` (a time ahead of
// `now` counts as age 0).
[[nodiscard]] std::optional<SkinIndex> load_skin_index(const kvr_core::DataDirs& dirs, std::string_view uuid,
                                                       std::uint64_t now);
// Written through a temporary file; every failure is dropped.
void save_skin_index(const kvr_core::DataDirs& dirs, std::string_view uuid, const SkinIndex& index);
// Two-space indented JSON, members in order, null for absent texts, no final newline.
[[nodiscard]] std::string skin_index_text(const SkinIndex& index);

// <cache>/skin/blob/<40 lower-case hex digits of SHA-1(url)>.png
[[nodiscard]] std::filesystem::path skin_blob_path(const kvr_core::DataDirs& dirs, std::string_view url);

}  // namespace kvr_auth

template <class T>
struct kvr_core::json::Codec<kvr_auth::KeyedOnce<T>> {
  static constexpr std::string_view expected = Codec<std::optional<T>>::expected;
  template <class S>
  static JsonResult<kvr_auth::KeyedOnce<T>> read(S& s) {
    auto v = Codec<std::optional<T>>::read(s);
    if (!v) return std::unexpected(std::move(v.error()));
    return kvr_auth::KeyedOnce<T>{true, std::move(*v)};
  }
  static nlohmann::json write(const kvr_auth::KeyedOnce<T>& v) { return Codec<std::optional<T>>::write(v.value); }
};

KVR_JSON_RECORD(kvr_auth::ProfileProperty, "ProfileProperty",
                kvr_core::json::field("name", &kvr_auth::ProfileProperty::name, kvr_core::json::required),
                kvr_core::json::field("value", &kvr_auth::ProfileProperty::value, kvr_core::json::required));
KVR_JSON_RECORD(kvr_auth::ProfileResponse, "ProfileResponse",
                kvr_core::json::field("properties", &kvr_auth::ProfileResponse::properties, kvr_core::json::required));
KVR_JSON_RECORD(kvr_auth::TextureMetadata, "TextureMetadata",
                kvr_core::json::field("model", &kvr_auth::TextureMetadata::model));
KVR_JSON_RECORD(kvr_auth::TextureEntry, "TextureEntry",
                kvr_core::json::field("url", &kvr_auth::TextureEntry::url, kvr_core::json::required),
                kvr_core::json::field("metadata", &kvr_auth::TextureEntry::metadata));
KVR_JSON_RECORD(kvr_auth::TexturesSet, "TexturesSet",
                kvr_core::json::field("SKIN", &kvr_auth::TexturesSet::skin_upper),
                kvr_core::json::field("skin", &kvr_auth::TexturesSet::skin_lower),
                kvr_core::json::field("CAPE", &kvr_auth::TexturesSet::cape_upper),
                kvr_core::json::field("cape", &kvr_auth::TexturesSet::cape_lower));
KVR_JSON_RECORD(kvr_auth::TexturesDoc, "TexturesDoc",
                kvr_core::json::field("textures", &kvr_auth::TexturesDoc::textures));
KVR_JSON_RECORD(kvr_auth::SkinIndex, "SkinIndex",
                kvr_core::json::field("skin_url", &kvr_auth::SkinIndex::skin_url),
                kvr_core::json::field("cape_url", &kvr_auth::SkinIndex::cape_url),
                kvr_core::json::field("model", &kvr_auth::SkinIndex::model),
                kvr_core::json::field("fetched_at", &kvr_auth::SkinIndex::fetched_at, kvr_core::json::required));
