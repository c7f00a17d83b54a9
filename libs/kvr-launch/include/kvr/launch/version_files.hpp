#pragma once
// What an installed version needs on disk before it can start: the classpath in launch order,
// the natives jars to unpack, and which of those files are missing. Nothing is downloaded here.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <kvr/core/app_error.hpp>
#include <kvr/core/library.hpp>
#include <kvr/core/paths.hpp>
#include <kvr/core/rules.hpp>
#include <kvr/core/version_detail.hpp>

namespace kvr_launch {

// A version merged over the versions it inherits from.
struct ResolvedVersion {
  kvr_core::VersionDetail detail;
  // The version's own id, then the id of every ancestor merged into `detail`, nearest first.
  std::vector<std::string> chain;
  friend bool operator==(const ResolvedVersion&, const ResolvedVersion&) = default;
};

struct NativesJar {
  std::filesystem::path jar;          // below the libraries folder
  std::vector<std::string> exclude;   // entry-name prefixes that stay packed
  friend bool operator==(const NativesJar&, const NativesJar&) = default;
};

struct VersionFileCheck {
  std::vector<std::filesystem::path> classpath;  // library jars, then the client jar last
  std::vector<NativesJar> natives;               // in library order, present or not
  std::vector<std::filesystem::path> missing;    // library and natives jars, in library order
  friend bool operator==(const VersionFileCheck&, const VersionFileCheck&) = default;
};

// The maven path of the library's coordinate with its natives classifier for the context's OS.
[[nodiscard]] std::optional<std::string> native_library_relative_path(const kvr_core::Library& library,
                                                                      const kvr_core::RuleContext& context);

// Walks the libraries of `version.detail` under `context`. Fails only for an id of the chain
// that cannot name a folder, for a client jar found in none of the chain's folders
// ("找不到客户端 jar") and for an absent asset index ("缺少资源索引"), in that order.
[[nodiscard]] kvr_core::Result<VersionFileCheck> check_version_files(const kvr_core::DataDirs& dirs,
                                                                     const ResolvedVersion& version,
                                                                     const kvr_core::RuleContext& context);

}  // namespace kvr_launch
