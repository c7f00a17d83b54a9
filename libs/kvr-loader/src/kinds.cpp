/*
 * Maps loader kinds to names, labels and version ids, and checks a chosen version before it goes
 * into a folder name or an address. The names in one constant table drive both directions: ids are
 * composed from them, and parsing text or recognising an id walks kLoaderKinds and compares
 * against them. A caller composes the id first and then hands it to check_loader_choice together
 * with its parts.
 */
#include "kvr/loader/kinds.hpp"

#include <fmt/format.h>

#include <kvr/core/text.hpp>
#include <kvr/core/version_id.hpp>

namespace kvr_loader {
namespace {

struct KindTexts {
  std::string_view name;
  std::string_view label;
};
// Indexed by the numeric value of LoaderKind, so the rows must stay in the order of its
// enumerators.
constexpr KindTexts kTexts[] = {{"fabric", "Fabric"}, {"forge", "Forge"}, {"neoforge", "NeoForge"}};

// C0 controls, DEL and the C1 controls (encoded C2 80..C2 9F).
bool has_control_character(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // The lead byte alone proves nothing: U+0085 is C2 85 and is refused, while U+00A0 is C2 A0
    // and passes.
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// '?', '#' and '%' would turn a path segment of an address into a query, a fragment or an escape.
bool fits_an_address(std::string_view text) noexcept {
  return text.find_first_of("?#%") == std::string_view::npos && !has_control_character(text);
}

}  // namespace

std::string_view loader_kind_name(LoaderKind kind) noexcept { return kTexts[static_cast<int>(kind)].name; }
std::string_view loader_kind_label(LoaderKind kind) noexcept { return kTexts[static_cast<int>(kind)].label; }
bool loader_has_installer(LoaderKind kind) noexcept { return kind != LoaderKind::Fabric; }

std::optional<LoaderKind> loader_kind_from_name(std::string_view text) {
  std::string lowered(kvr_core::trim_white_space(text));
  // Lowers ASCII letters by hand, which keeps the result independent of the locale. " Forge "
  // becomes "forge" after the trim above.
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (LoaderKind kind : kLoaderKinds)
    if (lowered == loader_kind_name(kind)) return kind;
  return std::nullopt;
}

kvr_core::Result<LoaderKind> parse_loader_kind(std::string_view text) {
  if (auto kind = loader_kind_from_name(text)) return *kind;
  return std::unexpected(kvr_core::unsupported_error("不支持的加载器", "未知的加载器类型：" + std::string(text)));
}

std::optional<std::string_view> loader_label_for_version_id(std::string_view id) noexcept {
  for (LoaderKind kind : kLoaderKinds) {
    const std::string_view name = loader_kind_name(kind);
    // The dash must follow the name directly, so "forge47" and a bare "forge" are not recognised.
    // "neoforge-..." does not start with "forge", so the order of kinds does not matter.
    if (id.size() > name.size() && id.starts_with(name) && id[name.size()] == '-') return loader_kind_label(kind);
  }
  return std::nullopt;
}

std::string fabric_version_id(std::string_view loader_version, std::string_view game_version) {
  return fmt::format("fabric-loader-{}-{}", loader_version, game_version);
}

// The id puts the loader version before the game version, the reverse of the parameters: Forge,
// "1.20.1", "47.2.0" gives "forge-47.2.0-1.20.1".
std::string forgelike_version_id(LoaderKind kind, std::string_view game_version, std::string_view loader_version) {
  return fmt::format("{}-{}-{}", loader_kind_name(kind), loader_version, game_version);
}

kvr_core::VoidResult check_loader_choice(std::string_view game_version, std::string_view loader_version,
                                         std::string_view composed_id) {
  if (auto ok = kvr_core::validate_version_id(game_version); !ok) return ok;
  if (auto ok = kvr_core::validate_version_id(composed_id); !ok) return ok;
  // The loader version was so far checked just as part of the composed id, where a blank one is
  // hidden by its neighbours. Here it is looked at alone, and both values must also fit an
  // address.
  for (std::string_view value : {game_version, loader_version}) {
    if (!fits_an_address(value) || kvr_core::trim_white_space(value).empty())
      return std::unexpected(
          kvr_core::validation_error("版本名不合法", fmt::format("「{}」不能用在下载地址里", value)));
  }
  return {};
}

std::vector<LoaderKindView> list_loader_kinds() {
  std::vector<LoaderKindView> out;
  for (LoaderKind kind : kLoaderKinds)
    out.push_back({std::string(loader_kind_name(kind)), std::string(loader_kind_label(kind))});
  return out;
}

}  // namespace kvr_loader
