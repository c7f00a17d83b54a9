#pragma once
// What one library means for a machine: whether it applies, its natives, its download, its identity.

#include <optional>
#include <string>
#include <string_view>

#include <kvr/core/artifact.hpp>
#include <kvr/core/library.hpp>
#include <kvr/core/rules.hpp>

namespace kvr_core {

[[nodiscard]] bool library_rules_allow(const Library& library, const RuleContext& context) noexcept;

// The natives classifier for `os_name` (an exact key of `natives`), "${arch}" replaced by "64".
[[nodiscard]] std::optional<std::string> library_native_classifier(const Library& library, std::string_view os_name);

// The `classifiers` entry that the natives classifier names; owned by the library.
[[nodiscard]] const Artifact* library_native_artifact(const Library& library, std::string_view os_name);

// The main artifact: the downloads artifact, else one built from `url` and the coordinate.
[[nodiscard]] std::optional<Artifact> resolve_library_artifact(const Library& library);

// Group and artifact, plus the classifier and anything after it; the version does not count.
[[nodiscard]] std::string library_identity_key(std::string_view name);

}  // namespace kvr_core
