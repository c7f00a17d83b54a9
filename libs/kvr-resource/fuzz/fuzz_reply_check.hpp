#pragma once
// What the platform reader targets assert beyond "no crash": a reply a record reader accepts is
// one well-formed JSON value, and every refusal names its place.

#include <regex>
#include <string>
#include <string_view>

#include <kvr/core/json.hpp>

#include "fuzz_check.hpp"

template <class Result>
void check_reply_read(std::string_view text, const Result& result) {
  if (result) {
    KVR_FUZZ_CHECK(kvr_core::json::parse_value(text).has_value());
    return;
  }
  static const std::regex place(".+ at line [0-9]+ column [0-9]+");
  KVR_FUZZ_CHECK(std::regex_match(result.error(), place));
}
