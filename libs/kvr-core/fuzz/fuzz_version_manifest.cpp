/*
 * Feeds fuzz bytes to the version manifest parser and requires each rejection to carry the Parse
 * code.
 */
#include <kvr/core/version_manifest.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto manifest = kvr_core::parse_version_manifest(fuzz_text(data, size));
  if (!manifest) KVR_FUZZ_CHECK(manifest.error().code == kvr_core::ErrorCode::Parse);
  return 0;
}
