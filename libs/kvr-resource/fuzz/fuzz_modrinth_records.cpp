#include <kvr/core/text.hpp>
#include <kvr/resource/modrinth/records.hpp>

#include "fuzz_reply_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz_text(data, size);
  namespace mr = kvr_resource::modrinth;
  check_reply_read(text, mr::read_search_response(text));
  check_reply_read(text, mr::read_project(text));
  check_reply_read(text, mr::read_version(text));
  const auto list = mr::read_version_list(text);
  check_reply_read(text, list);
  // Each version of a list that reads also reads alone, to the same record (bodies reach the
  // readers only as UTF-8).
  if (list && kvr_core::is_valid_utf8(text)) {
    const auto whole = kvr_core::json::parse_value(text);
    KVR_FUZZ_CHECK(whole && whole->size() == list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
      KVR_FUZZ_CHECK(mr::read_version((*whole)[i].dump()) == (*list)[i]);
    }
  }
  return 0;
}
