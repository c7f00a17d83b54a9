/*
 * Maps the version metadata records to and from JSON, mostly as one declarative table per record
 * that ties each JSON key to a struct member. Two types have no fixed JSON shape, so they get
 * hand-written codecs: an argument is a plain text or an object with rules, and the value in that
 * object is a text or a list of texts. Their readers hold the whole value through read_untagged
 * and try the forms on a second source, while their writers put out the bare form without a tag.
 * Order matters here: both codecs are declared ahead of the records that come to use them, and
 * their bodies follow once read_untagged is defined.
 */
#pragma once
// JSON mappings of the version metadata records, for readers of records that nest them (an
// installer's profile holds version-JSON libraries).

#include <optional>
#include <string>
#include <utility>

#include <kvr/core/arguments.hpp>
#include <kvr/core/artifact.hpp>
#include <kvr/core/asset_index.hpp>
#include <kvr/core/json.hpp>
#include <kvr/core/library.hpp>
#include <kvr/core/rules.hpp>
#include <kvr/core/version_detail.hpp>

namespace kvr_core::json {

// Records of remote documents are objects only; the array form of a record is refused.
inline constexpr unsigned kObjectOnly = record_no_array;

}  // namespace kvr_core::json

// The texts are matched to members here and nowhere else in this header, so a new action needs its
// own variant line.
KVR_JSON_ENUM(kvr_core::RuleAction, "RuleAction", kvr_core::json::variant("allow", kvr_core::RuleAction::Allow),
              kvr_core::json::variant("disallow", kvr_core::RuleAction::Disallow));

// All three conditions are marked omit_none, unlike the optional fields of VersionDetail, whose
// empty values are written as null.
KVR_JSON_RECORD_OPTS(kvr_core::OsRule, "OsRule", kvr_core::json::kObjectOnly,
                     kvr_core::json::field("name", &kvr_core::OsRule::name, kvr_core::json::omit_none),
                     kvr_core::json::field("version", &kvr_core::OsRule::version, kvr_core::json::omit_none),
                     kvr_core::json::field("arch", &kvr_core::OsRule::arch, kvr_core::json::omit_none));

// Only the action is required; a rule may come without os and features.
KVR_JSON_RECORD_OPTS(kvr_core::Rule, "Rule", kvr_core::json::kObjectOnly,
                     kvr_core::json::field("action", &kvr_core::Rule::action, kvr_core::json::required),
                     kvr_core::json::field("os", &kvr_core::Rule::os, kvr_core::json::omit_none),
                     kvr_core::json::field("features", &kvr_core::Rule::features, kvr_core::json::omit_none));

// The url is the one required key, so an entry lacking path, sha1 or size can still be read.
KVR_JSON_RECORD_OPTS(kvr_core::Artifact, "Artifact", kvr_core::json::kObjectOnly,
                     kvr_core::json::field("path", &kvr_core::Artifact::path),
                     kvr_core::json::field("url", &kvr_core::Artifact::url, kvr_core::json::required),
                     kvr_core::json::field("sha1", &kvr_core::Artifact::sha1),
                     kvr_core::json::field("size", &kvr_core::Artifact::size));

KVR_JSON_RECORD_OPTS(kvr_core::LibraryDownloads, "LibraryDownloads", kvr_core::json::kObjectOnly,
                     kvr_core::json::field("artifact", &kvr_core::LibraryDownloads::artifact),
                     kvr_core::json::field("classifiers", &kvr_core::LibraryDownloads::classifiers));

KVR_JSON_RECORD_OPTS(kvr_core::VersionDownloads, "VersionDownloads", kvr_core::json::kObjectOnly,
                     kvr_core::json::field("client", &kvr_core::VersionDownloads::client),
                     kvr_core::json::field("server", &kvr_core::VersionDownloads::server),
                     kvr_core::json::field("clientMappings", &kvr_core::VersionDownloads::client_mappings));

KVR_JSON_RECORD_OPTS(kvr_core::Extract, "Extract", kvr_core::json::kObjectOnly,
                     kvr_core::json::field("exclude", &kvr_core::Extract::exclude));

// Besides downloads, a library can carry url, sha1 and size at its own level. Only name is
// required, so code using the record has to cope with entries that have neither.
KVR_JSON_RECORD_OPTS(kvr_core::Library, "Library", kvr_core::json::kObjectOnly,
                     kvr_core::json::field("name", &kvr_core::Library::name, kvr_core::json::required),
                     kvr_core::json::field("downloads", &kvr_core::Library::downloads),
                     kvr_core::json::field("natives", &kvr_core::Library::natives),
                     kvr_core::json::field("rules", &kvr_core::Library::rules),
                     kvr_core::json::field("extract", &kvr_core::Library::extract),
                     kvr_core::json::field("url", &kvr_core::Library::url),
                     kvr_core::json::field("sha1", &kvr_core::Library::sha1),
                     kvr_core::json::field("size", &kvr_core::Library::size));

// Untagged forms: the value is held whole and tried as each form in turn; the reasons of the
// failed attempts are dropped, as only "no form matched" means anything to a reader.
template <>
struct kvr_core::json::Codec<kvr_core::ArgumentValue> {
  static constexpr std::string_view expected = "untagged enum ArgumentValue";
  // The one error text a caller gets when the held value fits neither form.
  static constexpr std::string_view mismatch = "data did not match any variant of untagged enum ArgumentValue";
  template <class S>
  static JsonResult<kvr_core::ArgumentValue> read(S& s);
  static nlohmann::json write(const kvr_core::ArgumentValue& v);
};

// Both keys are required, which is what makes an object without rules or without value fail as an
// Argument. This record has to stay below the ArgumentValue codec, because a specialization must
// be declared before a use would instantiate the primary template.
KVR_JSON_RECORD_OPTS(kvr_core::ConditionalArgument, "ConditionalArgument", kvr_core::json::kObjectOnly,
                     kvr_core::json::field("rules", &kvr_core::ConditionalArgument::rules, kvr_core::json::required),
                     kvr_core::json::field("value", &kvr_core::ConditionalArgument::value, kvr_core::json::required));

template <>
struct kvr_core::json::Codec<kvr_core::Argument> {
  static constexpr std::string_view expected = "untagged enum Argument";
  static constexpr std::string_view mismatch = "data did not match any variant of untagged enum Argument";
  template <class S>
  static JsonResult<kvr_core::Argument> read(S& s);
  static nlohmann::json write(const kvr_core::Argument& v);
};

KVR_JSON_RECORD_OPTS(kvr_core::Arguments, "Arguments", kvr_core::json::kObjectOnly,
                     kvr_core::json::field("game", &kvr_core::Arguments::game),
                     kvr_core::json::field("jvm", &kvr_core::Arguments::jvm));

KVR_JSON_RECORD_OPTS(kvr_core::AssetIndex, "AssetIndex", kvr_core::json::kObjectOnly,
                     kvr_core::json::field("id", &kvr_core::AssetIndex::id, kvr_core::json::required),
                     kvr_core::json::field("url", &kvr_core::AssetIndex::url, kvr_core::json::required),
                     kvr_core::json::field("sha1", &kvr_core::AssetIndex::sha1),
                     kvr_core::json::field("size", &kvr_core::AssetIndex::size),
                     kvr_core::json::field("totalSize", &kvr_core::AssetIndex::total_size));

KVR_JSON_RECORD_OPTS(kvr_core::AssetObject, "AssetObject", kvr_core::json::kObjectOnly,
                     kvr_core::json::field("hash", &kvr_core::AssetObject::hash, kvr_core::json::required),
                     kvr_core::json::field("size", &kvr_core::AssetObject::size, kvr_core::json::required));

// The member is virtual_ because virtual is a C++ keyword; the JSON key has no underscore.
KVR_JSON_RECORD_OPTS(kvr_core::AssetIndexFile, "AssetIndexFile", kvr_core::json::kObjectOnly,
                     kvr_core::json::field("objects", &kvr_core::AssetIndexFile::objects),
                     kvr_core::json::field("virtual", &kvr_core::AssetIndexFile::virtual_),
                     kvr_core::json::field("mapToResources", &kvr_core::AssetIndexFile::map_to_resources));

KVR_JSON_RECORD_OPTS(kvr_core::JavaVersion, "JavaVersion", kvr_core::json::kObjectOnly,
                     kvr_core::json::field("majorVersion", &kvr_core::JavaVersion::major_version, kvr_core::json::required),
                     kvr_core::json::field("component", &kvr_core::JavaVersion::component));

// Only id is required. A member added to the struct is neither read nor written until it has a
// line here, and the key is spelled as in the document, such as inheritsFrom for inherits_from.
KVR_JSON_RECORD_OPTS(kvr_core::VersionDetail, "VersionDetail", kvr_core::json::kObjectOnly,
                     kvr_core::json::field("id", &kvr_core::VersionDetail::id, kvr_core::json::required),
                     kvr_core::json::field("type", &kvr_core::VersionDetail::type),
                     kvr_core::json::field("inheritsFrom", &kvr_core::VersionDetail::inherits_from),
                     kvr_core::json::field("mainClass", &kvr_core::VersionDetail::main_class),
                     kvr_core::json::field("assets", &kvr_core::VersionDetail::assets),
                     kvr_core::json::field("assetIndex", &kvr_core::VersionDetail::asset_index),
                     kvr_core::json::field("downloads", &kvr_core::VersionDetail::downloads),
                     kvr_core::json::field("libraries", &kvr_core::VersionDetail::libraries),
                     kvr_core::json::field("arguments", &kvr_core::VersionDetail::arguments),
                     kvr_core::json::field("minecraftArguments", &kvr_core::VersionDetail::minecraft_arguments),
                     kvr_core::json::field("javaVersion", &kvr_core::VersionDetail::java_version));

// ---------------------------------------------------------------------------------------------

namespace kvr_core::json::detail {

// Holds the value ahead whole: on the text road as its validated slice of the text (so that a
// repeated key inside it is still seen by the attempts), on the value road as the value.
template <class S, class T, class Try>
JsonResult<T> read_untagged(S& s, std::string_view mismatch, Try&& attempt) {
  // The branch not taken is discarded at compile time, so a source type needs just the capture
  // function of its own road.
  if constexpr (S::has_positions) {
    auto slice = s.capture_text();
    // A failed capture is a fault of the input itself, so its own error is passed on instead of
    // the mismatch text.
    if (!slice) return std::unexpected(std::move(slice.error()));
    TextSource sub(*slice);
    if (auto v = attempt(sub); v) {
      // On the text road a successful attempt counts only if finish() also accepts the rest of the
      // slice; otherwise control falls through to the mismatch error.
      if (sub.finish()) return std::move(*v);
    }
  } else {
    auto held = s.capture_value();
    if (!held) return std::unexpected(std::move(held.error()));
    ValueSource sub(*held);
    if (auto v = attempt(sub)) return std::move(*v);
  }
  // The error is built by the outer source s rather than by sub, which is local to its branch and
  // knows only the held value.
  return std::unexpected(s.error_here(std::string(mismatch)));
}

}  // namespace kvr_core::json::detail

template <class S>
kvr_core::json::JsonResult<kvr_core::ArgumentValue> kvr_core::json::Codec<kvr_core::ArgumentValue>::read(S& s) {
  // The lambda is generic because sub is a TextSource or a ValueSource depending on the road. Its
  // return type is spelled out since the returns mix nullopt with a value.
  return detail::read_untagged<S, kvr_core::ArgumentValue>(s, mismatch, [](auto& sub) -> std::optional<kvr_core::ArgumentValue> {
    // The kind of the value picks the form, with no second try: "a" is read as a text, ["a", "b"]
    // as a list of two, and a number goes to the list codec, fails there and ends as the mismatch
    // error.
    if (sub.peek() == Kind::String) {
      auto text = sub.read_string("a string");
      if (!text) return std::nullopt;
      return kvr_core::ArgumentValue{std::move(*text)};
    }
    auto list = Codec<std::vector<std::string>>::read(sub);
    if (!list) return std::nullopt;
    return kvr_core::ArgumentValue{std::move(*list)};
  });
}

// Writes the bare text or the list as it is held. A list of one stays a list, so ["a"] does not
// turn into "a" and reads back as the same alternative. The function is inline because a member of
// a full specialization is an ordinary function, and defining it in a header included twice would
// otherwise break the link.
inline nlohmann::json kvr_core::json::Codec<kvr_core::ArgumentValue>::write(const kvr_core::ArgumentValue& v) {
  if (const auto* text = std::get_if<std::string>(&v.value)) return *text;
  return Codec<std::vector<std::string>>::write(std::get<std::vector<std::string>>(v.value));
}

template <class S>
kvr_core::json::JsonResult<kvr_core::Argument> kvr_core::json::Codec<kvr_core::Argument>::read(S& s) {
  // A plain text is the common case; it needs no holding.
  if (s.peek() == Kind::String) {
    auto text = s.read_string("a string");
    // A fault in a plain text keeps its own reason, unlike one inside the held form below.
    if (!text) return std::unexpected(std::move(text.error()));
    return kvr_core::Argument{std::move(*text)};
  }
  // Whatever is not a text must be a conditional argument. With {"rules": [], "value": 5} the
  // nested ArgumentValue read fails first with its own mismatch; that makes the record fail, and
  // the caller sees only the mismatch text of Argument.
  return detail::read_untagged<S, kvr_core::Argument>(s, mismatch, [](auto& sub) -> std::optional<kvr_core::Argument> {
    auto conditional = Codec<kvr_core::ConditionalArgument>::read(sub);
    if (!conditional) return std::nullopt;
    return kvr_core::Argument{std::move(*conditional)};
  });
}

// Mirrors the reader: a text goes out bare, anything else as the object with rules and value. The
// std::get relies on the variant holding one of these two and throws if a further alternative is
// added without a branch here.
inline nlohmann::json kvr_core::json::Codec<kvr_core::Argument>::write(const kvr_core::Argument& v) {
  if (const auto* text = std::get_if<std::string>(&v.value)) return *text;
  return Codec<kvr_core::ConditionalArgument>::write(std::get<kvr_core::ConditionalArgument>(v.value));
}
