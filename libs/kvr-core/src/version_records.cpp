// The cache road of the parts of a version document: artifacts, libraries, arguments.

#include <kvr/core/arguments.hpp>
#include <kvr/core/artifact.hpp>
#include <kvr/core/library.hpp>

#include "kvr/core/version_codecs.hpp"
#include "remote_checks.hpp"

namespace kvr_core {

using remote_checks::checked;

// This writer and the others here hand their argument straight to json::to_value, so the shape of
// the JSON is settled by that call for the type, not in this layer.
nlohmann::json artifact_to_value(const Artifact& artifact) { return json::to_value(artifact); }

// The optional is passed on whole. There is no branch here for an empty one, so its JSON form is
// also decided by json::to_value.
nlohmann::json library_downloads_to_value(const std::optional<LibraryDownloads>& downloads) {
  return json::to_value(downloads);
}

nlohmann::json version_downloads_to_value(const std::optional<VersionDownloads>& downloads) {
  return json::to_value(downloads);
}

// The decoded result goes through checked before it reaches the caller. The readers of artifact
// maps, both downloads records and libraries do the same, so a new reader of these types that
// returned json::from_value directly would bypass that step.
json::JsonResult<Artifact> artifact_from_value(const nlohmann::json& value) {
  return checked(json::from_value<Artifact>(value));
}

// The map is decoded and passed to checked as one value, so the caller gets a single result for
// all its entries.
json::JsonResult<TextMap<Artifact>> artifact_map_from_value(const nlohmann::json& value) {
  return checked(json::from_value<TextMap<Artifact>>(value));
}

json::JsonResult<LibraryDownloads> library_downloads_from_value(const nlohmann::json& value) {
  return checked(json::from_value<LibraryDownloads>(value));
}

json::JsonResult<VersionDownloads> version_downloads_from_value(const nlohmann::json& value) {
  return checked(json::from_value<VersionDownloads>(value));
}

nlohmann::json library_to_value(const Library& library) { return json::to_value(library); }

nlohmann::json extract_to_value(const std::optional<Extract>& extract) { return json::to_value(extract); }

json::JsonResult<Library> library_from_value(const nlohmann::json& value) {
  return checked(json::from_value<Library>(value));
}

// Returned just as json::from_value gives it, without checked. The natives map and the argument
// readers below work the same way.
json::JsonResult<Extract> extract_from_value(const nlohmann::json& value) { return json::from_value<Extract>(value); }

json::JsonResult<TextMap<std::string>> natives_map_from_value(const nlohmann::json& value) {
  return json::from_value<TextMap<std::string>>(value);
}

nlohmann::json arguments_to_value(const std::optional<Arguments>& arguments) { return json::to_value(arguments); }

nlohmann::json argument_to_value(const Argument& argument) { return json::to_value(argument); }

json::JsonResult<Arguments> arguments_from_value(const nlohmann::json& value) {
  return json::from_value<Arguments>(value);
}

json::JsonResult<std::vector<Argument>> argument_list_from_value(const nlohmann::json& value) {
  return json::from_value<std::vector<Argument>>(value);
}

json::JsonResult<ArgumentValue> argument_value_from_value(const nlohmann::json& value) {
  return json::from_value<ArgumentValue>(value);
}

}  // namespace kvr_core
