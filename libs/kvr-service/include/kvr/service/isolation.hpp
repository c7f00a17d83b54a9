#pragma once
// Which folder a version plays in: its own `versions/<id>` (isolated) or the shared data root,
// decided by the user's choice, by mods or saves found in the version folder, or by the policy.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include <kvr/core/app_error.hpp>
#include <kvr/core/config.hpp>
#include <kvr/core/instance_settings.hpp>
#include <kvr/core/paths.hpp>
#include <kvr/core/version_kind.hpp>
#include <kvr/service/version_context.hpp>

namespace kvr_service::isolation {

using kvr_core::IsolationSource;

struct IsolationDecision {
  std::filesystem::path game_dir;
  bool isolated = false;
  IsolationSource source = IsolationSource::Policy;
  friend bool operator==(const IsolationDecision&, const IsolationDecision&) = default;
};

struct IsolationView {
  std::string version_id;
  bool enabled = false;
  IsolationSource source = IsolationSource::Policy;
  std::string game_dir;
  std::string game_dir_label;
  kvr_core::IsolationPolicy policy = kvr_core::IsolationPolicy::All;
};

[[nodiscard]] std::string_view source_label(IsolationSource source) noexcept;
[[nodiscard]] std::string_view policy_label(kvr_core::IsolationPolicy policy) noexcept;
[[nodiscard]] bool policy_isolates(kvr_core::IsolationPolicy policy, kvr_core::VersionKind kind,
                                   const std::optional<std::string>& type) noexcept;
// The page's record as ordered JSON text, with the labels of its source and policy.
[[nodiscard]] std::string isolation_view_json_text(const IsolationView& view);

// Never fails; a first decision is saved to the version's settings (a failed save is logged).
// `id` must have passed validate_version_id; a refused one gets the shared root and nothing saved.
[[nodiscard]] IsolationDecision decide_version_isolation(const kvr_core::DataDirs& dirs, const kvr_core::Config& config,
                                                         std::string_view id, kvr_core::VersionKind kind,
                                                         const std::optional<std::string>& type);
// Reads the version's own JSON for its kind and type; a version without one has no game directory.
[[nodiscard]] kvr_core::Result<IsolationDecision> resolve_version_game_dir(const kvr_core::DataDirs& dirs,
                                                                           const kvr_core::Config& config,
                                                                           std::string_view id);
[[nodiscard]] kvr_core::VoidResult store_isolation_choice(const kvr_core::DataDirs& dirs, std::string_view id,
                                                          std::optional<bool> choice);
[[nodiscard]] kvr_core::Result<IsolationView> build_isolation_view(const kvr_core::DataDirs& dirs,
                                                                   const kvr_core::Config& config, std::string_view id);
[[nodiscard]] kvr_core::Result<IsolationView> get_version_isolation_view(const VersionContext& ctx, std::string_view id);
[[nodiscard]] kvr_core::Result<IsolationView> set_version_isolation(const VersionContext& ctx, std::string_view id,
                                                                    std::optional<bool> isolate);

}  // namespace kvr_service::isolation
