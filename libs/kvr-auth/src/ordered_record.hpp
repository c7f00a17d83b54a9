#pragma once
// A flat record's JSON value with its members in declaration order, from the record's own
// declaration (no key is listed twice).

#include <nlohmann/json.hpp>

#include "kvr/core/json.hpp"

namespace kvr_auth::detail {

template <class T>
nlohmann::ordered_json ordered_record_value(const T& value) {
  nlohmann::ordered_json obj = nlohmann::ordered_json::object();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using F = std::decay_t<decltype(f)>;
              nlohmann::json v = F::FieldCodec::write(value.*(f.member));
              if ((f.flags & kvr_core::json::omit_none) && v.is_null()) return;
              obj[std::string(f.key)] = nlohmann::ordered_json::parse(v.dump());
            }(),
            ...);
      },
      kvr_core::json::Codec<T>::fields());
  return obj;
}

}  // namespace kvr_auth::detail
