/*
 * Turns fuzz bytes into an asset index and compares it with two rebuilt copies.
 */
#include <kvr/core/asset_index.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto file = kvr_core::parse_asset_index(fuzz_text(data, size));
  if (!file) return 0;
  const nlohmann::json value = kvr_core::asset_index_file_to_value(*file);
  KVR_FUZZ_CHECK(kvr_core::asset_index_file_from_value(value) == *file);
  // A failed second parse holds no value, so it compares unequal and aborts.
  KVR_FUZZ_CHECK(kvr_core::parse_asset_index(value.dump()) == *file);
  return 0;
}
