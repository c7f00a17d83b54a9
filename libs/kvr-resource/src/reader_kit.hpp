#pragma once
// What the platform readers add to the JSON kit: records read only from objects, two tolerant
// field forms, and the reader's text of a failure.

#include <optional>
#include <string>
#include <string_view>

#include "kvr/core/json.hpp"
#include "kvr/resource/read_result.hpp"

namespace kvr_resource::detail {

namespace json = kvr_core::json;

// Platform records are JSON objects only (no array of values in field order).
inline constexpr unsigned kObjectOnly = json::record_no_array;

// A text when the value is a string; any other well-formed value reads as none.
struct TextIfString {
  static constexpr std::string_view expected = "a string";
  template <class S>
  static json::JsonResult<std::optional<std::string>> read(S& s) {
    if (s.peek() == json::Kind::String) {
      auto v = s.read_string(expected);
      if (!v) return std::unexpected(std::move(v.error()));
      return std::optional<std::string>(std::move(*v));
    }
    if (auto skipped = s.skip_value(); !skipped) return std::unexpected(std::move(skipped.error()));
    return std::optional<std::string>{};
  }
  static nlohmann::json write(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }
};

// A text where null reads as the empty text.
struct TextOrNull {
  static constexpr std::string_view expected = "a string";
  template <class S>
  static json::JsonResult<std::string> read(S& s) {
    if (s.peek() == json::Kind::Null) {
      if (auto n = s.read_null(expected); !n) return std::unexpected(std::move(n.error()));
      return std::string();
    }
    return s.read_string(expected);
  }
  static nlohmann::json write(const std::string& v) { return v; }
};

template <class T>
ReadResult<T> read_whole(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (!r) return std::unexpected(r.error().to_string());
  return std::move(*r);
}

}  // namespace kvr_resource::detail
