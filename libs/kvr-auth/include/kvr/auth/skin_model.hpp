#pragma once
// Which built-in skin the game gives a player without one of its own, and the rewriting of an
// offline uuid so that the game picks the model the user chose.
//
// Versions before 1.19.3 (snapshots before 22w42a) decide by a parity of the uuid; later ones by
// the uuid's hash modulo 18, where index 0 is the slim target and 15 the wide one.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kvr/auth/account.hpp"

namespace kvr_auth {

enum class SkinRule : std::uint8_t { Parity, EighteenSkins };

[[nodiscard]] SkinRule skin_rule_for_version(std::string_view version_id);

// For 32 hexadecimal digits (either case); other texts have neither value.
// The game's hash code of the uuid: (msb ^ lsb) folded to 32 bits.
[[nodiscard]] std::optional<std::int32_t> uuid_hash(std::string_view uuid);
// The hash as a floor modulus of 18 (0..17).
[[nodiscard]] std::optional<int> uuid_skin_index(std::string_view uuid);
// XOR of the digits at positions 7, 15, 23 and 31, modulo 2 (1: slim). Only those four
// positions must be hexadecimal digits; the text must be at least 32 bytes long.
[[nodiscard]] std::optional<int> uuid_parity(std::string_view uuid);

// The uuid to give the game so that its default skin has `model` in this version: the stored
// uuid, or the same with its last five digits rewritten (lower case). Unchanged without a
// model, for a text that is not 32 hexadecimal digits, or when no rewrite reaches the model.
[[nodiscard]] std::string offline_uuid_for_skin_model(std::string_view uuid, std::optional<SkinModel> model,
                                                      std::string_view version_id);

// The model a uuid's default skin has when no model is chosen (parity rule).
[[nodiscard]] SkinModel default_model_for_uuid(std::optional<std::string_view> uuid);

// The two built-in 64 x 64 PNG skins (the page carries the same files).
[[nodiscard]] std::span<const std::uint8_t> default_skin_png_bytes(SkinModel model);

}  // namespace kvr_auth
