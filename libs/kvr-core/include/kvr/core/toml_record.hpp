#pragma once
// Records in TOML files, read and written from their one declaration (KVR_JSON_RECORD in
// kvr/core/json.hpp): the same keys, types and order as their JSON form.
//
// Reading is lenient the way the settings file needs it: unknown keys are skipped, missing ones
// keep the record's defaults, a table may be given as an array of its values in field order
// (unless the record is declared with record_no_array), an enumeration as its name or as a
// one-entry table `{ name = {} }`. A known key of the wrong type or range fails with
// "<fault> for key `table.key` at line L column C", the first fault in text order.
//
// A record declared with record_required_keys reads strictly where its own keys are concerned:
// a `required` field missing from its table fails ("missing field `id` for key `accounts[0]`").
//
// Writing: a table's plain values first, in declaration order, then its tables as
// `[table.sub]` sections (a blank line before each header but the first line), then each list
// of records as one `[[table.list]]` section per element; absent optional values are left out,
// and so is an optional table with nothing in it (an empty list of records writes nothing).
// Integers must fit the signed 64-bit range and texts must be UTF-8, or writing fails and gives
// nothing.
//
// Include this only where a record is stored as TOML: it brings in toml++.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <toml++/toml.h>

#include "kvr/core/json.hpp"
#include "kvr/core/toml_text.hpp"

namespace kvr_core::toml_record {

using Step = std::expected<void, std::string>;

// The fault for `key` at `node`: "<message> for key `key` at line L column C".
[[nodiscard]] std::unexpected<std::string> fail(const toml::node& node, std::string_view key, std::string_view message);
// "invalid type: <what the node holds>, expected <expected>" for `key`.
[[nodiscard]] std::unexpected<std::string> wrong_type(const toml::node& node, std::string_view key, std::string_view expected);
// "string \"x\"", "integer `1`", "boolean `true`", "map", "sequence", ...
[[nodiscard]] std::string describe(const toml::node& node);
[[nodiscard]] std::string join(std::string_view path, std::string_view key);
// A table's entries in the order of the text.
[[nodiscard]] std::vector<std::pair<std::string_view, const toml::node*>> in_text_order(const toml::table& table);
// The document, or the parser's description with its line and column.
[[nodiscard]] std::expected<toml::table, std::string> parse(std::string_view text);

// Field codecs that need a TOML form of their own specialise this with
//   static Step read(const toml::node&, const std::string& key, Member&);
//   static void write_table(const Member&, Writer&);   // written as a `[table]` of its own
template <class FieldCodec>
struct Hooks {};

class Writer {
 public:
  explicit Writer(TomlLayout layout, bool preceded = false) : layout_(layout), preceded_(preceded) {}

  void text(std::string_view key, std::string_view value);
  void path(std::string_view key, const std::filesystem::path& value);
  void unsigned_number(std::string_view key, std::uint64_t value);
  void signed_number(std::string_view key, std::int64_t value);
  void floating(std::string_view key, double value);
  void boolean(std::string_view key, bool value);
  void text_list(std::string_view key, const std::vector<std::string>& items);
  // `[path]` and the table's own text; an empty optional table is left out.
  void table(std::string_view path, const Writer& body, bool keep_when_empty);
  // `[[path]]` and one element's text.
  void table_list_entry(std::string_view path, const Writer& body);
  // The first fault is kept; later writes still run but the text is not used.
  void fail(std::string message);

  [[nodiscard]] TomlLayout layout() const noexcept { return layout_; }
  [[nodiscard]] const std::string& text() const noexcept { return out_; }
  [[nodiscard]] std::string& text() noexcept { return out_; }
  [[nodiscard]] const std::optional<std::string>& fault() const noexcept { return fault_; }

 private:
  void key(std::string_view k);

  TomlLayout layout_;
  bool preceded_;
  std::string out_;
  std::optional<std::string> fault_;
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class E>
constexpr bool is_named_enum = std::is_enum_v<E> && requires { json::EnumTraits<E>::entries; };

template <class T>
constexpr unsigned record_options() {
  if constexpr (requires { json::Codec<T>::options; }) return json::Codec<T>::options;
  return 0;
}

template <class M>
Step read_member(const toml::node& n, const std::string& key, M& out);

template <class U>
Step read_integer(const toml::node& n, const std::string& key, U& out) {
  constexpr std::string_view expected = json::Codec<U>::expected;
  const auto* i = n.as_integer();
  if (!i) return wrong_type(n, key, expected);
  const std::int64_t v = i->get();
  bool fits;
  if constexpr (std::is_unsigned_v<U>) fits = v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<U>::max();
  else fits = v >= std::numeric_limits<U>::min() && v <= std::numeric_limits<U>::max();
  if (!fits) return fail(n, key, "invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(expected));
  out = static_cast<U>(v);
  return {};
}

template <class E>
Step read_enum(const toml::node& n, const std::string& key, E& out) {
  if (const auto* s = n.as_string()) {
    if (auto e = json::enum_from_name<E>(s->get())) {
      out = *e;
      return {};
    }
    return fail(n, key, json::unknown_variant_message<E>(s->get()));
  }
  if (const auto* t = n.as_table()) {
    if (t->size() != 1) return fail(n, key, "invalid value: map, expected map with a single key");
    const auto entry = t->begin();
    const toml::node& value = entry->second;
    const auto e = json::enum_from_name<E>(entry->first.str());
    if (!e) return fail(value, key, json::unknown_variant_message<E>(entry->first.str()));
    const auto* vt = value.as_table();
    const auto* va = value.as_array();
    if (!vt && !va) return wrong_type(value, key, "unit");
    if ((vt && !vt->empty()) || (va && !va->empty()))
      return fail(value, key, "invalid value: " + describe(value) + " with entries, expected an empty table or array");
    out = *e;
    return {};
  }
  return wrong_type(n, key, "string or map");
}

template <class T>
Step read_record(const toml::node& n, const std::string& path, T& out) {
  constexpr auto fields = json::Codec<T>::fields();
  constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
  const auto read_field = [&](const auto& f, const toml::node& value) -> Step {
    using F = std::decay_t<decltype(f)>;
    const std::string key = join(path, f.key);
    if constexpr (requires { Hooks<typename F::FieldCodec>::read(value, key, out.*(f.member)); })
      return Hooks<typename F::FieldCodec>::read(value, key, out.*(f.member));
    else
      return read_member(value, key, out.*(f.member));
  };
  if (const auto* table = n.as_table()) {
    for (const auto& [name, value] : in_text_order(*table)) {
      Step step;
      std::apply([&](const auto&... f) { ((step && f.key == name ? (void)(step = read_field(f, *value)) : void()), ...); },
                 fields);
      if (!step) return step;
    }
    if constexpr ((record_options<T>() & json::record_required_keys) != 0) {
      // Declared order decides which missing key is named.
      Step step;
      std::apply(
          [&](const auto&... f) {
            ((step && (f.flags & json::required) && !table->contains(f.key)
                  ? (void)(step = fail(n, path, "missing field `" + std::string(f.key) + "`"))
                  : void()),
             ...);
          },
          fields);
      if (!step) return step;
    }
    return {};
  }
  if (const auto* array = n.as_array(); array && !(record_options<T>() & json::record_no_array)) {
    // Elements go to the fields in order; missing ones keep defaults, surplus ones are ignored.
    Step step;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const std::size_t my = index++;
                if (!step || my >= array->size() || my >= count) return;
                step = read_field(f, *array->get(my));
              }(),
              ...);
        },
        fields);
    return step;
  }
  if (record_options<T>() & json::record_no_array) return wrong_type(n, path, "a table");
  return wrong_type(n, path, json::Codec<T>::expected);
}

template <class M>
Step read_member(const toml::node& n, const std::string& key, M& out) {
  if constexpr (std::is_same_v<M, bool>) {
    const auto* b = n.as_boolean();
    if (!b) return wrong_type(n, key, "a boolean");
    out = b->get();
    return {};
  } else if constexpr (std::is_integral_v<M>) {
    return read_integer(n, key, out);
  } else if constexpr (std::is_floating_point_v<M>) {
    if (const auto* f = n.as_floating_point()) out = static_cast<M>(f->get());
    else if (const auto* i = n.as_integer()) out = static_cast<M>(i->get());
    else return wrong_type(n, key, json::Codec<M>::expected);
    return {};
  } else if constexpr (std::is_same_v<M, std::string>) {
    const auto* s = n.as_string();
    if (!s) return wrong_type(n, key, "a string");
    out = s->get();
    return {};
  } else if constexpr (std::is_same_v<M, std::filesystem::path>) {
    const auto* s = n.as_string();
    if (!s) return wrong_type(n, key, "path string");
    out = std::filesystem::path(s->get());
    return {};
  } else if constexpr (IsOptional<M>::value) {
    typename M::value_type value{};
    if (auto r = read_member(n, key, value); !r) return r;
    out = std::move(value);
    return {};
  } else if constexpr (IsVector<M>::value) {
    const auto* a = n.as_array();
    if (!a) return wrong_type(n, key, "a sequence");
    M items;
    for (std::size_t i = 0; i < a->size(); ++i) {
      typename M::value_type item{};
      if (auto r = read_member(*a->get(i), key + "[" + std::to_string(i) + "]", item); !r) return r;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
  } else if constexpr (is_named_enum<M>) {
    return read_enum(n, key, out);
  } else {
    static_assert(json::DeclaredRecord<M>, "no TOML form for this member type");
    return read_record(n, key, out);
  }
}

template <class F>
constexpr bool is_table_field() {
  using M = typename F::Member;
  if constexpr (requires { Hooks<typename F::FieldCodec>::write_table; }) return true;
  else if constexpr (json::DeclaredRecord<M>) return true;
  else if constexpr (IsOptional<M>::value) return json::DeclaredRecord<typename M::value_type>;
  else return false;
}

// A list of records: an array of tables.
template <class F>
constexpr bool is_table_list_field() {
  using M = typename F::Member;
  if constexpr (IsVector<M>::value) return json::DeclaredRecord<typename M::value_type>;
  else return false;
}

template <class T>
void write_table(const T& value, Writer& w, std::string_view path);

template <class M>
void write_scalar(std::string_view key, const M& v, Writer& w) {
  if constexpr (std::is_same_v<M, bool>) w.boolean(key, v);
  else if constexpr (std::is_integral_v<M> && std::is_unsigned_v<M>) w.unsigned_number(key, v);
  else if constexpr (std::is_integral_v<M>) w.signed_number(key, v);
  else if constexpr (std::is_floating_point_v<M>) w.floating(key, v);
  else if constexpr (std::is_same_v<M, std::string>) w.text(key, v);
  else if constexpr (std::is_same_v<M, std::filesystem::path>) w.path(key, v);
  else if constexpr (is_named_enum<M>) w.text(key, json::enum_name(v));
  else if constexpr (IsOptional<M>::value) {
    if (v) write_scalar(key, *v, w);
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    w.text_list(key, v);
  } else {
    static_assert(std::is_same_v<M, void>, "no TOML form for this member type");
  }
}

template <class F, class T>
void write_table_field(const F& f, const T& value, Writer& w, std::string_view path) {
  using M = typename F::Member;
  const auto& member = value.*(f.member);
  const std::string child_path = join(path, f.key);
  Writer child(w.layout(), true);
  bool keep = true;
  if constexpr (requires { Hooks<typename F::FieldCodec>::write_table(member, child); }) {
    Hooks<typename F::FieldCodec>::write_table(member, child);
  } else if constexpr (IsOptional<M>::value) {
    if (!member) return;
    keep = false;
    write_table(*member, child, child_path);
  } else {
    write_table(member, child, child_path);
  }
  if (child.fault()) w.fail(*child.fault());
  w.table(child_path, child, keep);
}

template <class T>
void write_table(const T& value, Writer& w, std::string_view path) {
  constexpr auto fields = json::Codec<T>::fields();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using F = std::decay_t<decltype(f)>;
              if constexpr (!is_table_field<F>() && !is_table_list_field<F>()) write_scalar(f.key, value.*(f.member), w);
            }(),
            ...);
      },
      fields);
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using F = std::decay_t<decltype(f)>;
              if constexpr (is_table_field<F>()) write_table_field(f, value, w, path);
            }(),
            ...);
      },
      fields);
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using F = std::decay_t<decltype(f)>;
              if constexpr (is_table_list_field<F>()) {
                const std::string child_path = join(path, f.key);
                for (const auto& element : value.*(f.member)) {
                  Writer child(w.layout(), true);
                  write_table(element, child, child_path);
                  if (child.fault()) w.fail(*child.fault());
                  w.table_list_entry(child_path, child);
                }
              }
            }(),
            ...);
      },
      fields);
}

}  // namespace detail

// Reads a document's top table into `out` (fields not in the text keep their values).
template <json::DeclaredRecord T>
[[nodiscard]] Step read_table(const toml::table& table, T& out) {
  return detail::read_record(table, std::string(), out);
}

template <json::DeclaredRecord T>
[[nodiscard]] std::expected<T, std::string> from_toml(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  T out{};
  if (auto r = read_table(*doc, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// Appends the record as one TOML document; on failure nothing is appended.
template <json::DeclaredRecord T>
[[nodiscard]] Step write_toml(const T& value, std::string& out, TomlLayout layout = {}) {
  Writer w(layout);
  detail::write_table(value, w, {});
  if (w.fault()) return std::unexpected(*w.fault());
  out += w.text();
  return {};
}

template <json::DeclaredRecord T>
[[nodiscard]] std::expected<std::string, std::string> to_toml(const T& value, TomlLayout layout = {}) {
  std::string out;
  if (auto r = write_toml(value, out, layout); !r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace kvr_core::toml_record
