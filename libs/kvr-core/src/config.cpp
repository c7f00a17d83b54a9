#include "kvr/core/config.hpp"

#include <algorithm>
#include <array>

#include "config_schema.hpp"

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
// Text helpers

bool is_unicode_white_space(char32_t c) noexcept {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Decodes one well-formed UTF-8 sequence at `i`; returns its length, or 0 when malformed.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) { out = b0; return 1; }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else return 0;
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

// Length of the White_Space character ending at `end` (exclusive), or 0.
std::size_t trailing_space_len(std::string_view s, std::size_t end) noexcept {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  char32_t c = 0;
  if (decode_utf8(s, start, c) == end - start && is_unicode_white_space(c)) return end - start;
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
  char32_t c = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = decode_utf8(text, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view trim_unicode_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t n = decode_utf8(text, begin, c);
    if (n == 0 || !is_unicode_white_space(c)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t n = trailing_space_len(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

// ---------------------------------------------------------------------------------------------
// Normalisation

namespace {

bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

bool is_ascii_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<std::string> normalize_accent(std::optional<std::string> accent) {
  if (!accent) return accent;
  const std::string& s = *accent;
  if (s.size() != 7 || s[0] != '#' || !std::all_of(s.begin() + 1, s.end(), is_ascii_hex)) return std::nullopt;
  std::string out = s;
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

std::optional<std::string> normalize_background(std::optional<std::string> image) {
  if (!image) return image;
  const std::string& s = *image;
  if (s.empty() || s == ".." || s.find_first_of("/\\:") != std::string::npos) return std::nullopt;
  const auto dot = s.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string ext = s.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), ascii_lower);
  static constexpr std::array<std::string_view, 6> kAllowed = {"png", "jpg", "jpeg", "webp", "gif", "bmp"};
  if (std::find(kAllowed.begin(), kAllowed.end(), ext) == kAllowed.end()) return std::nullopt;
  return image;
}

}  // namespace

Config normalize_config(Config c) {
  c.download.concurrency = std::min<std::uint32_t>(c.download.concurrency, 128);
  c.download.retries = std::min<std::uint32_t>(c.download.retries, 10);

  if (c.launch.memory_mb < 513) c.launch.memory_mb = 512;
  if (c.launch.memory_mb > 65536) c.launch.memory_mb = 65536;
  if (c.launch.window_width < 200) c.launch.window_width = 854;
  if (c.launch.window_height < 200) c.launch.window_height = 480;
  if (is_blank(c.launch.player_name)) c.launch.player_name = "Steve";
  if (is_blank(c.launch.language)) c.launch.language = "zh_cn";

  if (is_blank(c.ui.last_tab) || c.ui.last_tab == "instance") c.ui.last_tab = "launch";
  if (c.ui.start_page == StartPage::Instance) c.ui.start_page = StartPage::Launch;
  c.ui.surface_opacity = std::min<std::uint32_t>(c.ui.surface_opacity, 100);
  c.ui.background_overlay = std::min<std::uint32_t>(c.ui.background_overlay, 100);
  c.ui.surface_blur = std::min<std::uint32_t>(c.ui.surface_blur, 20);
  c.ui.background_blur = std::min<std::uint32_t>(c.ui.background_blur, 20);
  c.ui.accent_custom = normalize_accent(std::move(c.ui.accent_custom));
  c.ui.background_image = normalize_background(std::move(c.ui.background_image));
  return c;
}

std::uint64_t compute_auto_memory_mb(std::uint64_t total_mib) noexcept {
  std::uint64_t q = total_mib / 4;
  if (q < 513) q = 512;
  if (q >= 8192) q = 8192;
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
    const std::size_t rest = v.size() - 1;
    if (*kind != MirrorProvider::Kind::Custom) {
      if (rest > 0) return std::unexpected("invalid length " + std::to_string(rest) + ", expected 0 elements in sequence");
      return MirrorProvider{*kind, {}};
    }
    if (rest == 0)
      return std::unexpected(std::string("invalid length 0, expected struct variant MirrorProvider::Custom with 1 element"));
    if (!v[1].is_string()) return std::unexpected(invalid_type(v[1], "a string"));
    if (rest > 1) return std::unexpected("invalid length " + std::to_string(rest) + ", expected 1 element in sequence");
    return MirrorProvider::custom(v[1].get<std::string>());
  }
  return std::unexpected(invalid_type(v, "internally tagged enum MirrorProvider"));
}

}  // namespace config_detail

}  // namespace kvr_core
