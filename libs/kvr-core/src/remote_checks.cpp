/*
 * Screens values read from remote documents before they are used in paths. Each check overload
 * returns nothing when its record passes, or a Refusal with a title and message for the first bad
 * value found. The overloads nest: a version detail hands its parts down to the checks for the
 * asset index, downloads and libraries, which end in tests of a single path or name. Asset index
 * files are checked separately, by object hash.
 */
#include "remote_checks.hpp"

#include <kvr/core/version_id.hpp>

#include <kvr/core/path_check.hpp>

namespace kvr_core::remote_checks {
namespace {

constexpr std::string_view kVersionTitle = "版本 JSON 内容不安全";
constexpr std::string_view kAssetIndexTitle = "资源索引内容不合法";

std::optional<Refusal> path_refusal(std::string_view title, std::string_view path) {
  if (is_safe_relative_path(path)) return std::nullopt;
  return Refusal{std::string(title), "下载路径「" + std::string(path) + "」不是安全的相对路径"};
}

std::optional<Refusal> classifier_refusal(std::string_view classifier) {
  if (is_plain_name(classifier)) return std::nullopt;
  return Refusal{std::string(kVersionTitle), "分类器「" + std::string(classifier) + "」不是合法的文件名"};
}

std::optional<Refusal> artifact_refusal(std::string_view title, const Artifact& artifact) {
  // An artifact without a path has nothing to test and passes.
  if (artifact.path) return path_refusal(title, *artifact.path);
  return std::nullopt;
}

std::optional<Refusal> optional_artifact(const std::optional<Artifact>& artifact) {
  return artifact ? check(*artifact) : std::nullopt;
}

bool is_hex40(std::string_view s) noexcept {
  if (s.size() != 40) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

std::optional<Refusal> check(const Artifact& artifact) { return artifact_refusal(kVersionTitle, artifact); }

std::optional<Refusal> check(const TextMap<Artifact>& classifiers) {
  for (const auto& [name, artifact] : classifiers) {
    // The map key must be a plain file name in its own right, whatever path its artifact carries.
    if (auto r = classifier_refusal(name)) return r;
    if (auto r = check(artifact)) return r;
  }
  return std::nullopt;
}

std::optional<Refusal> check(const LibraryDownloads& downloads) {
  if (auto r = optional_artifact(downloads.artifact)) return r;
  if (downloads.classifiers) return check(*downloads.classifiers);
  return std::nullopt;
}

std::optional<Refusal> check(const VersionDownloads& downloads) {
  if (auto r = optional_artifact(downloads.client)) return r;
  if (auto r = optional_artifact(downloads.server)) return r;
  return optional_artifact(downloads.client_mappings);
}

std::optional<Refusal> check(const Library& library) {
  if (library.downloads)
    if (auto r = check(*library.downloads)) return r;
  if (library.natives) {
    // The classifier as it is used: with its placeholder filled in.
    for (const auto& [os, tmpl] : *library.natives) {
      std::string classifier = tmpl;
      // "${arch}" is 7 characters and becomes the 2 of "64", so the search resumes at + 2, just
      // past the insert: "natives-${arch}" is checked as "natives-64".
      for (std::size_t at = classifier.find("${arch}"); at != std::string::npos; at = classifier.find("${arch}", at + 2))
        classifier.replace(at, 7, "64");
      if (auto r = classifier_refusal(classifier)) return r;
    }
  }
  return std::nullopt;
}

std::optional<Refusal> check(const AssetIndex& index) {
  if (is_plain_name(index.id)) return std::nullopt;
  // The version title is used because this record is part of a version document; kAssetIndexTitle
  // belongs to the index file itself.
  return Refusal{std::string(kVersionTitle), "资源索引名「" + index.id + "」不是合法的文件名"};
}

std::optional<Refusal> check(const VersionDetail& detail) {
  if (detail.inherits_from) {
    // The validator's own title and message are passed on in place of the titles above.
    if (auto valid = validate_version_id(*detail.inherits_from); !valid)
      return Refusal{valid.error().title, valid.error().message};
  }
  if (detail.asset_index)
    if (auto r = check(*detail.asset_index)) return r;
  if (detail.downloads)
    if (auto r = check(*detail.downloads)) return r;
  for (const Library& library : detail.libraries)
    if (auto r = check(library)) return r;
  return std::nullopt;
}

std::optional<Refusal> check(const AssetIndexFile& file) {
  for (const auto& [name, object] : file.objects) {
    // With exactly 40 hex digits in either letter case, an accepted hash holds no slash or dot.
    if (!is_hex40(object.hash))
      return Refusal{std::string(kAssetIndexTitle),
                     "资源「" + name + "」的哈希「" + object.hash + "」不是 40 位十六进制数"};
  }
  return std::nullopt;
}

}  // namespace kvr_core::remote_checks
