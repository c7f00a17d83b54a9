#include <kvr/core/java_runtime_records.hpp>

#include <kvr/core/path_check.hpp>

KVR_JSON_RECORD_OPTS(kvr_core::ManifestRef, "ManifestRef", kvr_core::json::record_no_array,
                     kvr_core::json::field("url", &kvr_core::ManifestRef::url, kvr_core::json::required),
                     kvr_core::json::field("sha1", &kvr_core::ManifestRef::sha1),
                     kvr_core::json::field("size", &kvr_core::ManifestRef::size));

KVR_JSON_RECORD_OPTS(kvr_core::RuntimeVersion, "RuntimeVersion", kvr_core::json::record_no_array,
                     kvr_core::json::field("name", &kvr_core::RuntimeVersion::name, kvr_core::json::required),
                     kvr_core::json::field("released", &kvr_core::RuntimeVersion::released));

KVR_JSON_RECORD_OPTS(kvr_core::RuntimeEntry, "RuntimeEntry", kvr_core::json::record_no_array,
                     kvr_core::json::field("manifest", &kvr_core::RuntimeEntry::manifest, kvr_core::json::required),
                     kvr_core::json::field("version", &kvr_core::RuntimeEntry::version, kvr_core::json::required));

KVR_JSON_RECORD_OPTS(kvr_core::RuntimeDownload, "RuntimeDownload", kvr_core::json::record_no_array,
                     kvr_core::json::field("url", &kvr_core::RuntimeDownload::url, kvr_core::json::required),
                     kvr_core::json::field("sha1", &kvr_core::RuntimeDownload::sha1, kvr_core::json::required),
                     kvr_core::json::field("size", &kvr_core::RuntimeDownload::size));

KVR_JSON_RECORD_OPTS(kvr_core::RuntimeDownloads, "RuntimeDownloads", kvr_core::json::record_no_array,
                     kvr_core::json::field("raw", &kvr_core::RuntimeDownloads::raw));

KVR_JSON_RECORD_OPTS(kvr_core::RuntimeFile, "RuntimeFile", kvr_core::json::record_no_array,
                     kvr_core::json::field("type", &kvr_core::RuntimeFile::type, kvr_core::json::required),
                     kvr_core::json::field("executable", &kvr_core::RuntimeFile::executable),
                     kvr_core::json::field("downloads", &kvr_core::RuntimeFile::downloads),
                     kvr_core::json::field("target", &kvr_core::RuntimeFile::target, kvr_core::json::omit_none));

KVR_JSON_RECORD_OPTS(kvr_core::RuntimeManifest, "RuntimeManifest", kvr_core::json::record_no_array,
                     kvr_core::json::field("files", &kvr_core::RuntimeManifest::files, kvr_core::json::required));

// The index document is the platform map itself: an object whose every member is a platform.
template <>
struct kvr_core::json::Codec<kvr_core::RuntimeIndex> {
  using Platforms = decltype(kvr_core::RuntimeIndex::platforms);
  static constexpr std::string_view expected = "struct RuntimeIndex";
  template <class S>
  static JsonResult<kvr_core::RuntimeIndex> read(S& s) {
    const Kind k = s.peek();
    if (k == Kind::End) return std::unexpected(s.peek_error("EOF while parsing a value"));
    if (k == Kind::Invalid) return std::unexpected(s.peek_error("expected value"));
    if (k != Kind::Object) return std::unexpected(s.invalid_type(expected));
    auto platforms = Codec<Platforms>::read(s);
    if (!platforms) return std::unexpected(std::move(platforms.error()));
    return kvr_core::RuntimeIndex{std::move(*platforms)};
  }
  static nlohmann::json write(const kvr_core::RuntimeIndex& index) { return Codec<Platforms>::write(index.platforms); }
};

namespace kvr_core {

json::JsonResult<RuntimeIndex> runtime_index_from_text(std::string_view text) {
  // Stage one takes the whole object (syntax only), stage two builds the records from it; so
  // an entry that breaks the record rules anywhere fails the index, reported where the
  // top-level object ends. The second stage reads the held text rather than a tree so that a
  // record key repeated inside an entry is still seen.
  json::TextSource s(text);
  if (s.peek() != json::Kind::Object) return json::from_text<RuntimeIndex>(text);
  auto whole = s.capture_text();
  if (!whole) return std::unexpected(std::move(whole.error()));
  auto index = json::from_text<RuntimeIndex>(*whole);
  if (!index) return std::unexpected(s.error_here(std::move(index.error().message)));
  if (auto end = s.finish(); !end) return std::unexpected(std::move(end.error()));
  return index;
}

namespace {

// A path that could leave the runtime folder is dropped with its entry: one bad entry of a
// mirror's manifest costs that file, never a write outside the folder.
json::JsonResult<RuntimeManifest> checked_manifest(json::JsonResult<RuntimeManifest> read) {
  if (read) std::erase_if(read->files, [](const auto& entry) { return !is_safe_relative_path(entry.first); });
  return read;
}

}  // namespace

json::JsonResult<RuntimeManifest> runtime_manifest_from_text(std::string_view text) {
  return checked_manifest(json::from_text<RuntimeManifest>(text));
}

nlohmann::json runtime_index_to_value(const RuntimeIndex& index) { return json::to_value(index); }

json::JsonResult<RuntimeIndex> runtime_index_from_value(const nlohmann::json& value) {
  return json::from_value<RuntimeIndex>(value);
}

nlohmann::json runtime_manifest_to_value(const RuntimeManifest& manifest) { return json::to_value(manifest); }

json::JsonResult<RuntimeManifest> runtime_manifest_from_value(const nlohmann::json& value) {
  return checked_manifest(json::from_value<RuntimeManifest>(value));
}

}  // namespace kvr_core
