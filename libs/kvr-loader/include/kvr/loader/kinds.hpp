#pragma once
// The three loaders, the ids under which an installed loader version lives, and one version of
// a loader as the version lists know it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kvr/core/app_error.hpp>
#include <kvr/core/json.hpp>

namespace kvr_loader {

// Always listed in this order.
enum class LoaderKind : std::uint8_t { Fabric, Forge, NeoForge };

inline constexpr LoaderKind kLoaderKinds[] = {LoaderKind::Fabric, LoaderKind::Forge, LoaderKind::NeoForge};

[[nodiscard]] std::string_view loader_kind_name(LoaderKind kind) noexcept;   // "neoforge"
[[nodiscard]] std::string_view loader_kind_label(LoaderKind kind) noexcept;  // "NeoForge"
[[nodiscard]] bool loader_has_installer(LoaderKind kind) noexcept;           // Forge and NeoForge

// Surrounding Unicode white space removed, ASCII letters lower-cased, then one of the names.
[[nodiscard]] std::optional<LoaderKind> loader_kind_from_name(std::string_view text);
// The same, with the `unsupported` "不支持的加载器" naming the text as received.
[[nodiscard]] kvr_core::Result<LoaderKind> parse_loader_kind(std::string_view text);

// The label of the loader whose name and "-" begin the id, tried fabric, forge, neoforge.
[[nodiscard]] std::optional<std::string_view> loader_label_for_version_id(std::string_view id) noexcept;

// Installed ids, parts joined unchanged: "fabric-loader-0.16.10-1.21.1", "forge-47.2.0-1.20.1".
[[nodiscard]] std::string fabric_version_id(std::string_view loader_version, std::string_view game_version);
[[nodiscard]] std::string forgelike_version_id(LoaderKind kind, std::string_view game_version,
                                               std::string_view loader_version);

// Refuses a game or loader version that cannot go into a folder name or an address: the
// version-id rule on the game version and on the composed id, and '?', '#', '%' or a control
// character in either value. Checked before any path or address is built from them.
[[nodiscard]] kvr_core::VoidResult check_loader_choice(std::string_view game_version, std::string_view loader_version,
                                                       std::string_view composed_id);

struct LoaderKindView {
  std::string kind;
  std::string label;
  friend bool operator==(const LoaderKindView&, const LoaderKindView&) = default;
};

[[nodiscard]] std::vector<LoaderKindView> list_loader_kinds();

struct LoaderVersion {
  std::string version;
  bool stable = false;
  friend bool operator==(const LoaderVersion&, const LoaderVersion&) = default;
};

}  // namespace kvr_loader

KVR_JSON_RECORD(kvr_loader::LoaderKindView, "LoaderKindView", kvr_core::json::field("kind", &kvr_loader::LoaderKindView::kind),
                kvr_core::json::field("label", &kvr_loader::LoaderKindView::label));
KVR_JSON_RECORD(kvr_loader::LoaderVersion, "LoaderVersion",
                kvr_core::json::field("version", &kvr_loader::LoaderVersion::version, kvr_core::json::required),
                kvr_core::json::field("stable", &kvr_loader::LoaderVersion::stable));
