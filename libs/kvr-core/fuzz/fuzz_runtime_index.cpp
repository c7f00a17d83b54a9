/*
 * Parses fuzz bytes as a runtime index and checks it against copies rebuilt from its JSON value
 * and text.
 */
#include <kvr/core/java_runtime_records.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto index = kvr_core::runtime_index_from_text(fuzz_text(data, size));
  // Rejected input is a normal outcome, whatever the error.
  if (!index) return 0;
  const nlohmann::json value = kvr_core::runtime_index_to_value(*index);
  KVR_FUZZ_CHECK(kvr_core::runtime_index_from_value(value) == *index);
  KVR_FUZZ_CHECK(kvr_core::runtime_index_from_text(value.dump()) == *index);
  return 0;
}
