/*
 * Sends a runtime manifest read from fuzz bytes through its JSON value and back.
 */
#include <kvr/core/java_runtime_records.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto manifest = kvr_core::runtime_manifest_from_text(fuzz_text(data, size));
  if (!manifest) return 0;
  const nlohmann::json value = kvr_core::runtime_manifest_to_value(*manifest);
  // Leaves out the text parser, so a failure here points at the value conversions.
  KVR_FUZZ_CHECK(kvr_core::runtime_manifest_from_value(value) == *manifest);
  KVR_FUZZ_CHECK(kvr_core::runtime_manifest_from_text(value.dump()) == *manifest);
  return 0;
}
