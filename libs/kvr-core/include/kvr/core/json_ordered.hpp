#pragma once
// Records written in their declared field order (answers, events, files with a fixed text form),
// from the same declaration that reads them (KVR_JSON_RECORD). Nested records keep their own
// order; a field codec may offer `write_ordered` for values whose order it knows itself.

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "kvr/core/json.hpp"

namespace kvr_core::json {

// A generic value as an ordered one (object members then stand in byte order, as the value had them).
[[nodiscard]] inline nlohmann::ordered_json ordered_from(const nlohmann::json& v) {
  if (v.is_object()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [k, e] : v.items()) out[k] = ordered_from(e);
    return out;
  }
  if (v.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e : v) out.push_back(ordered_from(e));
    return out;
  }
  switch (v.type()) {
    case nlohmann::json::value_t::null: return nullptr;
    case nlohmann::json::value_t::boolean: return v.get<bool>();
    case nlohmann::json::value_t::number_unsigned: return v.get<std::uint64_t>();
    case nlohmann::json::value_t::number_integer: return v.get<std::int64_t>();
    case nlohmann::json::value_t::number_float: return v.get<double>();
    case nlohmann::json::value_t::string: return v.get<std::string>();
    default: return nlohmann::ordered_json(v.dump());
  }
}

template <class T>
nlohmann::ordered_json to_ordered_value(const T& value);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class F, class M>
nlohmann::ordered_json ordered_field(const M& v) {
  using C = typename F::FieldCodec;
  if constexpr (requires { C::write_ordered(v); }) return C::write_ordered(v);
  else if constexpr (std::is_same_v<C, Codec<M>>) return to_ordered_value(v);
  else return ordered_from(C::write(v));
}
}  // namespace detail

template <class T>
nlohmann::ordered_json to_ordered_value(const T& value) {
  if constexpr (detail::is_optional<T>::value) {
    if (!value) return nullptr;
    return to_ordered_value(*value);
  } else if constexpr (detail::is_vector<T>::value) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e : value) out.push_back(to_ordered_value(e));
    return out;
  } else if constexpr (requires { Codec<T>::fields(); }) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using F = std::decay_t<decltype(f)>;
                nlohmann::ordered_json v = detail::ordered_field<F>(value.*(f.member));
                if ((f.flags & omit_none) && v.is_null()) return;
                out[std::string(f.key)] = std::move(v);
              }(),
              ...);
        },
        Codec<T>::fields());
    return out;
  } else {
    return ordered_from(Codec<T>::write(value));
  }
}

}  // namespace kvr_core::json
