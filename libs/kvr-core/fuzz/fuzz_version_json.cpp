/*
 * Checks that a version document accepted from fuzz bytes can be written and read again.
 */
#include <kvr/core/version_detail.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto detail = kvr_core::parse_version_json(fuzz_text(data, size));
  if (!detail) return 0;
  const nlohmann::json value = kvr_core::version_detail_to_value(*detail);
  KVR_FUZZ_CHECK(kvr_core::version_detail_from_value(value) == *detail);
  // Compares records, not texts: the dump may differ from the input in spacing and key order.
  KVR_FUZZ_CHECK(kvr_core::parse_version_json(value.dump()) == *detail);
  return 0;
}
