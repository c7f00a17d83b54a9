/*
 * Supplies the default settings, repairs settings that were read, and reads the mirror provider
 * from JSON. Repair applies the limits declared in the schema first, then replaces blank texts,
 * two page choices and unusable appearance values; it swaps out what it cannot accept and reports
 * nothing. The provider reader is strict instead and returns a message for the first fault it
 * meets.
 */
#include "kvr/core/config.hpp"

#include <algorithm>
#include <array>

#include "config_schema.hpp"
#include "kvr/core/text.hpp"

namespace kvr_core {

Config default_config() { return Config{}; }
LaunchConfig default_launch_config() { return LaunchConfig{}; }
UiConfig default_ui_config() { return UiConfig{}; }

std::string_view enum_name(SourceStrategy v) noexcept { return json::enum_name(v); }
std::string_view enum_name(MemoryMode v) noexcept { return json::enum_name(v); }
std::string_view enum_name(IsolationPolicy v) noexcept { return json::enum_name(v); }
std::string_view enum_name(ProcessPriority v) noexcept { return json::enum_name(v); }
std::string_view enum_name(CloseAction v) noexcept { return json::enum_name(v); }
std::string_view enum_name(StartPage v) noexcept { return json::enum_name(v); }
std::string_view enum_name(ThemeMode v) noexcept { return json::enum_name(v); }
std::string_view enum_name(Accent v) noexcept { return json::enum_name(v); }
std::string_view enum_name(AnimationMode v) noexcept { return json::enum_name(v); }
std::string_view enum_name(LogLevel v) noexcept { return json::enum_name(v); }
std::string_view enum_name(UpdateChannel v) noexcept { return json::enum_name(v); }
std::string_view enum_name(MirrorProvider::Kind v) noexcept { return json::enum_name(v); }

// ---------------------------------------------------------------------------------------------
// Normalisation

namespace {


bool is_ascii_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Changes only A to Z, whatever the locale, so the bytes of non-ASCII UTF-8 characters stay as
// they are.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Accepts "#" followed by exactly six hex digits and gives them in lower case: "#1A2B3C" becomes
// "#1a2b3c", while the short form "#abc" becomes an empty optional.
std::optional<std::string> normalize_accent(std::optional<std::string> accent) {
  if (!accent) return accent;
  const std::string& s = *accent;
  if (s.size() != 7 || s[0] != '#' || !std::all_of(s.begin() + 1, s.end(), is_ascii_hex)) return std::nullopt;
  std::string out = s;
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// Accepts a bare file name with one of the listed extensions in any letter case. "wall.PNG" is
// returned as written, since only the copied extension is lowered; "art/wall.png" and "wall"
// become an empty optional.
std::optional<std::string> normalize_background(std::optional<std::string> image) {
  if (!image) return image;
  const std::string& s = *image;
  // With a separator, a colon or "..", the value could name something outside the folder it is
  // joined to, so it has to be a single plain name.
  if (s.empty() || s == ".." || s.find_first_of("/\\:") != std::string::npos) return std::nullopt;
  const auto dot = s.rfind('.');
  // Only the text after the last dot counts as the extension, so "a.png.txt" is judged as "txt"
  // and dropped.
  if (dot == std::string::npos) return std::nullopt;
  std::string ext = s.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), ascii_lower);
  static constexpr std::array<std::string_view, 6> kAllowed = {"png", "jpg", "jpeg", "webp", "gif", "bmp"};
  if (std::find(kAllowed.begin(), kAllowed.end(), ext) == kAllowed.end()) return std::nullopt;
  return image;
}

}  // namespace

// load_config and parse_imported_config pass what they parsed through here; save_config does not,
// so a config changed in memory is written as it stands.
Config normalize_config(Config c) {
  json::apply_limits(c);
  if (is_blank(c.launch.player_name)) c.launch.player_name = "Steve";
  if (is_blank(c.launch.language)) c.launch.language = "zh_cn";

  // The "instance" tab and the Instance start page are both sent to launch, so neither value is
  // left after this step.
  if (is_blank(c.ui.last_tab) || c.ui.last_tab == "instance") c.ui.last_tab = "launch";
  if (c.ui.start_page == StartPage::Instance) c.ui.start_page = StartPage::Launch;
  c.ui.accent_custom = normalize_accent(std::move(c.ui.accent_custom));
  c.ui.background_image = normalize_background(std::move(c.ui.background_image));
  return c;
}

// Takes a quarter of the total, holds it between 512 and 8192, and rounds it to a multiple of 256.
// A total of 2000 gives 500 and so 512; 40000 gives 10000 and so 8192.
std::uint64_t compute_auto_memory_mb(std::uint64_t total_mib) noexcept {
  std::uint64_t q = total_mib / 4;
  if (q < 513) q = 512;
  if (q >= 8192) q = 8192;
  // Adding half a step and clearing the low eight bits rounds to the nearest multiple of 256: 4000
  // becomes 4128 and then 4096, and 2500 becomes 2628 and then 2560.
  const std::uint64_t r = (q + 128) & ~std::uint64_t{0xFF};
  return std::min<std::uint64_t>(r, 8192);
}

// ---------------------------------------------------------------------------------------------
// The mirror provider from a JSON value (object with `kind`, or an array led by the kind)

namespace config_detail {

namespace {

std::expected<MirrorProvider::Kind, std::string> provider_kind(const nlohmann::json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "variant identifier"));
  const auto& name = v.get_ref<const std::string&>();
  if (auto k = json::enum_from_name<MirrorProvider::Kind>(name)) return *k;
  return std::unexpected(unknown_variant<MirrorProvider::Kind>(name));
}

}  // namespace

std::expected<MirrorProvider, std::string> provider_from_json(const nlohmann::json& v) {
  if (v.is_object()) {
    const auto kind_it = v.find("kind");
    if (kind_it == v.end()) return std::unexpected(std::string("missing field `kind`"));
    auto kind = provider_kind(*kind_it);
    if (!kind) return std::unexpected(std::move(kind.error()));
    // In the object form a `value` beside a kind other than Custom is ignored; the array form
    // below refuses extra elements.
    if (*kind != MirrorProvider::Kind::Custom) return MirrorProvider{*kind, {}};
    const auto value_it = v.find("value");
    if (value_it == v.end()) return std::unexpected(std::string("missing field `value`"));
    if (!value_it->is_string()) return std::unexpected(invalid_type(*value_it, "a string"));
    return MirrorProvider::custom(value_it->get<std::string>());
  }
  if (v.is_array()) {
    if (v.empty()) return std::unexpected(std::string("missing field `kind`"));
    auto kind = provider_kind(v[0]);
    if (!kind) return std::unexpected(std::move(kind.error()));
    // The kind itself is not counted, so an array of the kind and two more elements is reported as
    // length 2.
    const std::size_t rest = v.size() - 1;
    if (*kind != MirrorProvider::Kind::Custom) {
      if (rest > 0) return std::unexpected("invalid length " + std::to_string(rest) + ", expected 0 elements in sequence");
      return MirrorProvider{*kind, {}};
    }
    if (rest == 0)
      return std::unexpected(std::string("invalid length 0, expected struct variant MirrorProvider::Custom with 1 element"));
    // The type is tested before the surplus length, so a Custom array with a number second and a
    // third element is reported as a wrong type.
    if (!v[1].is_string()) return std::unexpected(invalid_type(v[1], "a string"));
    if (rest > 1) return std::unexpected("invalid length " + std::to_string(rest) + ", expected 1 element in sequence");
    return MirrorProvider::custom(v[1].get<std::string>());
  }
  return std::unexpected(invalid_type(v, "internally tagged enum MirrorProvider"));
}

}  // namespace config_detail

}  // namespace kvr_core
