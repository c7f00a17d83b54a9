/*
 * Maps a game version id to one of two skin rules and rewrites an offline uuid so that the rule
 * gives a wanted model. One rule looks at the parity of four uuid digits, the other at a hash
 * index from 0 to 17. The rewrite picks the rule first, then tests candidates with the same
 * unchecked helpers the public queries use. Those helpers need hexadecimal digits at the places
 * they read, so callers check the uuid beforehand.
 */
#include "kvr/auth/skin_model.hpp"

#include <cstdio>
#include <limits>

#include "kvr/core/text.hpp"
#include "kvr/core/version_numbers.hpp"

namespace kvr_auth {

namespace {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hex32(std::string_view uuid) noexcept {
  if (uuid.size() != 32) return false;
  for (char c : uuid)
    if (hex_value(c) < 0) return false;
  return true;
}

// A non-empty run of ASCII digits from `from` whose value fits 32 bits.
std::optional<std::uint32_t> digit_run_u32(std::string_view t, std::size_t from) {
  std::uint64_t value = 0;
  std::size_t i = from;
  for (; i < t.size() && is_digit(t[i]); ++i) {
    value = value * 10 + static_cast<std::uint64_t>(t[i] - '0');
    // Checked after each digit, so the 64-bit value cannot itself overflow; a week such as
    // 99999999999 gives none.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (i == from) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

SkinRule by_leading_number(std::string_view t) {
  const auto n = digit_run_u32(t, 0);
  return n && *n >= 20 ? SkinRule::EighteenSkins : SkinRule::Parity;
}

std::uint64_t hex_u64(std::string_view sixteen) {
  std::uint64_t v = 0;
  for (char c : sixteen) v = v << 4 | static_cast<std::uint64_t>(hex_value(c));
  return v;
}

std::int32_t hash_of(std::string_view uuid) {
  // Folds 128 bits to 32: the two halves are XORed, then the high word into the low one.
  const std::uint64_t x = hex_u64(uuid.substr(0, 16)) ^ hex_u64(uuid.substr(16, 16));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x ^ (x >> 32)));
}

int index_of(std::string_view uuid) {
  // The remainder keeps the sign of the hash: -2147483648 gives -2, which becomes 16.
  const int r = hash_of(uuid) % 18;
  return r < 0 ? r + 18 : r;
}

int parity_of(std::string_view uuid) {
  return (hex_value(uuid[7]) ^ hex_value(uuid[15]) ^ hex_value(uuid[23]) ^ hex_value(uuid[31])) & 1;
}

}  // namespace

SkinRule skin_rule_for_version(std::string_view version_id) {
  const std::string_view t = kvr_core::trim_white_space(version_id);
  if (t.empty()) return by_leading_number(t);
  auto lower = [&](std::size_t i) {
    const char c = t[i];
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  auto lower_starts = [&](std::string_view prefix) {
    if (t.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (lower(i) != prefix[i]) return false;
    return true;
  };
  if (lower(0) == 'a' || lower(0) == 'b') return SkinRule::Parity;
  // Short ids leave here because the checks below read t[2].
  if (t.size() < 3) return by_leading_number(t);
  if (lower_starts("rd-") || (t.size() >= 4 && lower_starts("inf-"))) return SkinRule::Parity;
  if (t[2] == 'w' && is_digit(t[0]) && is_digit(t[1])) {
    const int year = (t[0] - '0') * 10 + (t[1] - '0');
    if (year == 22) {
      // 22w42a gives week 42 and the new rule; 22w41a, or 22w without a week, stays with parity.
      const auto week = digit_run_u32(t, 3);
      return week && *week >= 42 ? SkinRule::EighteenSkins : SkinRule::Parity;
    }
    return year >= 23 ? SkinRule::EighteenSkins : SkinRule::Parity;
  }
  // The minor number after a leading "1." decides; an id without one falls to its leading number.
  if (const auto release = kvr_core::mc_version_minor_patch_after_one(t)) {
    // The patch is compared as a number, so 1.19.10 counts as later than 1.19.3.
    const bool new_rule = release->minor >= 20 || (release->minor == 19 && release->patch && *release->patch >= 3);
    return new_rule ? SkinRule::EighteenSkins : SkinRule::Parity;
  }
  return by_leading_number(t);
}

std::optional<std::int32_t> uuid_hash(std::string_view uuid) {
  if (!is_hex32(uuid)) return std::nullopt;
  return hash_of(uuid);
}

std::optional<int> uuid_skin_index(std::string_view uuid) {
  if (!is_hex32(uuid)) return std::nullopt;
  return index_of(uuid);
}

std::optional<int> uuid_parity(std::string_view uuid) {
  if (uuid.size() < 32) return std::nullopt;
  for (std::size_t i : {7U, 15U, 23U, 31U})
    if (hex_value(uuid[i]) < 0) return std::nullopt;
  return parity_of(uuid);
}

std::string offline_uuid_for_skin_model(std::string_view uuid, std::optional<SkinModel> model,
                                        std::string_view version_id) {
  if (!model || !is_hex32(uuid)) return std::string(uuid);
  const bool slim = *model == SkinModel::Slim;
  const SkinRule rule = skin_rule_for_version(version_id);
  auto passes = [&](std::string_view candidate) {
    // Slim needs index 0 or odd parity; the wide model needs index 15 or even parity.
    if (rule == SkinRule::EighteenSkins) return index_of(candidate) == (slim ? 0 : 15);
    return parity_of(candidate) == (slim ? 1 : 0);
  };
  if (passes(uuid)) return std::string(uuid);

  std::string candidate(uuid);
  unsigned v = 0;
  // The last five digits are a 20-bit counter. Stepping it takes the hash's low 20 bits through
  // every value, so either rule finds a match. From all zeros, the wide model under the index rule
  // stops at 0000f.
  for (std::size_t i = 27; i < 32; ++i) v = v << 4 | static_cast<unsigned>(hex_value(uuid[i]));
  for (unsigned tries = 0; tries < 0x100000U; ++tries) {
    // The mask wraps fffff to 00000, which also keeps the text at five digits, the size of the
    // buffer less its terminator.
    v = (v + 1) & 0xFFFFFU;
    char suffix[6];
    std::snprintf(suffix, sizeof suffix, "%05x", v);
    candidate.replace(27, 5, suffix, 5);
    if (passes(candidate)) return candidate;
  }
  return std::string(uuid);
}

SkinModel default_model_for_uuid(std::optional<std::string_view> uuid) {
  if (!uuid) return SkinModel::Default;
  // This choice uses parity whatever the game version; a uuid without four readable digits counts
  // as wide.
  const auto parity = uuid_parity(*uuid);
  return parity && *parity == 1 ? SkinModel::Slim : SkinModel::Default;
}

}  // namespace kvr_auth
