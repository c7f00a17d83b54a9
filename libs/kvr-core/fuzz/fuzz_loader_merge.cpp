#include <kvr/core/json.hpp>
#include <kvr/core/version_merge.hpp>

#include "fuzz_check.hpp"

// The input is the loader text and the vanilla text, split at the first NUL byte.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view all = fuzz_text(data, size);
  const std::size_t cut = all.find('\0');
  const std::string_view loader = all.substr(0, cut);
  const std::string_view vanilla = cut == std::string_view::npos ? std::string_view("{}") : all.substr(cut + 1);
  auto merged = kvr_core::merge_inherited_version(loader, vanilla, "fuzz");
  if (!merged) return 0;
  auto again = kvr_core::json::parse_value(*merged);
  KVR_FUZZ_CHECK(again.has_value());
  KVR_FUZZ_CHECK(again->is_object() && (*again)["id"] == "fuzz" && (*again)["libraries"].is_array());
  return 0;
}
