#pragma once
// The two checks between the network and a replaced executable: the manifest's detached
// Ed25519 signature (strict: canonical S, no small-order R or key) and a downloaded file's
// kind, size and SHA-256.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kvr/core/app_error.hpp"

namespace kvr_update {

// The key that signs the manifests, as the build carries it (standard Base64 of 32 bytes). It is
// fixed when the program is built; only a service built by a test passes another key.
[[nodiscard]] std::string_view built_in_update_public_key() noexcept;

// `signature_text` is the detached signature file's text (white space around it is ignored);
// the manifest text is the signed message byte for byte.
[[nodiscard]] kvr_core::VoidResult verify_manifest_signature(std::string_view manifest_text,
                                                             std::string_view signature_text,
                                                             std::string_view public_key_text);

// A regular file (a symbolic link is refused, not followed) of `expected_size` bytes (0: not
// compared) whose SHA-256 equals `expected_sha256` trimmed, in either case.
[[nodiscard]] kvr_core::VoidResult verify_update_file(const std::filesystem::path& path, std::uint64_t expected_size,
                                                      std::string_view expected_sha256);

}  // namespace kvr_update
