#include <kvr/core/text.hpp>
#include <kvr/resource/curseforge/records.hpp>

#include "fuzz_reply_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz_text(data, size);
  namespace cf = kvr_resource::curseforge;
  check_reply_read(text, cf::read_search_response(text));
  check_reply_read(text, cf::read_single_mod(text));
  check_reply_read(text, cf::read_single_file(text));
  const auto page = cf::read_files_response(text);
  check_reply_read(text, page);
  // Each file of a page that reads also reads alone as a single-file reply, to the same record
  // (bodies reach the readers only as UTF-8).
  if (page && kvr_core::is_valid_utf8(text)) {
    const auto whole = kvr_core::json::parse_value(text);
    KVR_FUZZ_CHECK(whole.has_value());
    const auto files = whole->find("data");
    for (std::size_t i = 0; i < page->data.size(); ++i) {
      const nlohmann::json single = {{"data", (*files)[i]}};
      const auto alone = cf::read_single_file(single.dump());
      KVR_FUZZ_CHECK(alone && alone->data == page->data[i]);
    }
  }
  return 0;
}
