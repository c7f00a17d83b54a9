#pragma once
// Values from remote documents that later become paths are checked once, where the records
// are read, so that no consumer ever joins a path that could leave its folder.

#include <optional>
#include <string>

#include <kvr/core/app_error.hpp>
#include <kvr/core/artifact.hpp>
#include <kvr/core/asset_index.hpp>
#include <kvr/core/library.hpp>
#include <kvr/core/version_detail.hpp>

namespace kvr_core::remote_checks {

// A refused value: the error a text reader returns (code `validation`).
struct Refusal {
  std::string title;
  std::string message;
  [[nodiscard]] AppError to_app_error() const { return validation_error(title, message); }
};

[[nodiscard]] std::optional<Refusal> check(const Artifact& artifact);
[[nodiscard]] std::optional<Refusal> check(const TextMap<Artifact>& classifiers);
[[nodiscard]] std::optional<Refusal> check(const LibraryDownloads& downloads);
[[nodiscard]] std::optional<Refusal> check(const VersionDownloads& downloads);
[[nodiscard]] std::optional<Refusal> check(const Library& library);
[[nodiscard]] std::optional<Refusal> check(const AssetIndex& index);
[[nodiscard]] std::optional<Refusal> check(const VersionDetail& detail);
[[nodiscard]] std::optional<Refusal> check(const AssetIndexFile& file);

// The text road of a document: a format fault is a `parse` error under the document's title, a
// refused value a `validation` error.
template <class T>
Result<T> parse_checked(std::string_view text, std::string_view title) {
  auto read = json::from_text<T>(text);
  if (!read) return std::unexpected(parse_error(title, read.error().to_string()));
  if (auto refused = check(*read)) return std::unexpected(refused->to_app_error());
  return std::move(*read);
}

// The value road: a refusal becomes a reader error (a cache miss for its caller).
template <class T>
json::JsonResult<T> checked(json::JsonResult<T> read) {
  if (!read) return read;
  if (auto refused = check(*read)) return std::unexpected(json::JsonError{std::move(refused->message), std::nullopt});
  return read;
}

}  // namespace kvr_core::remote_checks
