#pragma once
// The kind of a version: one of five mod loaders, else the release channel of its `type`.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <kvr/core/json.hpp>
#include <kvr/core/library.hpp>

namespace kvr_core {

enum class VersionKind : std::uint8_t {
  Vanilla = 0,
  Snapshot = 1,
  OldAlpha = 2,
  OldBeta = 3,
  Forge = 4,
  NeoForge = 5,
  Fabric = 6,
  OptiFine = 7,
  LiteLoader = 8,
  Unknown = 9,
};

// "vanilla", "snapshot", "oldAlpha", ... as written in JSON.
[[nodiscard]] std::string_view version_kind_name(VersionKind kind) noexcept;
// The member whose text is exactly `name`; otherwise an error naming it and the valid texts.
[[nodiscard]] json::JsonResult<VersionKind> version_kind_from_name(std::string_view name);

struct LoaderMarks {
  bool forge = false;
  bool neo_forge = false;
  bool fabric = false;
  bool optifine = false;
  bool lite_loader = false;
};

// Sets the marks that `text` shows (ASCII case ignored); never unsets one.
void detect_loader(LoaderMarks& marks, std::string_view text) noexcept;

[[nodiscard]] VersionKind detect_version_kind(std::string_view id, const std::optional<std::string>& type,
                                              const std::optional<std::string>& main_class,
                                              std::span<const Library> libraries) noexcept;

}  // namespace kvr_core

template <>
struct kvr_core::json::EnumTraits<kvr_core::VersionKind> {
  static constexpr std::string_view name = "VersionKind";
  static constexpr std::array entries = {
      variant("vanilla", VersionKind::Vanilla),     variant("snapshot", VersionKind::Snapshot),
      variant("oldAlpha", VersionKind::OldAlpha),   variant("oldBeta", VersionKind::OldBeta),
      variant("forge", VersionKind::Forge),         variant("neoForge", VersionKind::NeoForge),
      variant("fabric", VersionKind::Fabric),       variant("optiFine", VersionKind::OptiFine),
      variant("liteLoader", VersionKind::LiteLoader), variant("unknown", VersionKind::Unknown),
  };
};
