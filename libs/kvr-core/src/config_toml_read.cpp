/*
 * Parses TOML text and copies it into a Config, field by field, driven by the field lists in
 * json::Codec. read_record matches keys or array positions to members and calls read_value, which
 * picks a reader from the member's type and comes back to read_record for nested records. A dotted
 * key path travels down with the node, so that an error can name the setting and its place in the
 * text. The first failure ends the read and is handed up unchanged as a string.
 */
#include <algorithm>
#include <limits>
#include <tuple>
#include <type_traits>
#include <vector>

#include <toml++/toml.h>

#include "config_schema.hpp"
#include "kvr/core/config_toml.hpp"

namespace kvr_core {

namespace {

using Fail = std::unexpected<std::string>;
using Step = std::expected<void, std::string>;

std::string at(const toml::node& node) {
  const auto& b = node.source().begin;
  if (b.line == 0) return {};
  return " at line " + std::to_string(b.line) + " column " + std::to_string(b.column);
}

Fail fail(const toml::node& node, const std::string& key, const std::string& message) {
  return Fail(message + " for key `" + key + "`" + at(node));
}

// Names the value found, for the `invalid type` messages. Dates, times and date-times share the
// last return, since the other TOML types are handled above it.
std::string describe(const toml::node& n) {
  if (auto v = n.as_string()) return json::describe_value(nlohmann::json(v->get()));
  if (auto v = n.as_integer()) return "integer `" + std::to_string(v->get()) + "`";
  if (auto v = n.as_floating_point()) return json::describe_value(nlohmann::json(v->get()));
  if (auto v = n.as_boolean()) return v->get() ? "boolean `true`" : "boolean `false`";
  if (n.is_table()) return "map";
  if (n.is_array()) return "sequence";
  return "datetime";
}

Fail wrong_type(const toml::node& n, const std::string& key, std::string_view expected) {
  return fail(n, key, "invalid type: " + describe(n) + ", expected " + std::string(expected));
}

// An empty path stands for the document root, so top-level keys get no leading dot: `java` at the
// root, then `java.manualPath` one level down.
std::string join(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// Entries of a table in the order of the text, so the first fault met is the one reported.
std::vector<std::pair<std::string_view, const toml::node*>> in_text_order(const toml::table& t) {
  std::vector<std::tuple<toml::source_position, std::string_view, const toml::node*>> entries;
  // A toml++ table iterates in sorted key order, not in the order of the text, hence the sort by
  // position. The views and pointers refer into the table, which has to outlive the returned list.
  for (const auto& [k, v] : t) entries.emplace_back(k.source().begin, k.str(), &v);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& pa = std::get<0>(a);
    const auto& pb = std::get<0>(b);
    return std::tie(pa.line, pa.column) < std::tie(pb.line, pb.column);
  });
  std::vector<std::pair<std::string_view, const toml::node*>> out;
  out.reserve(entries.size());
  for (const auto& [pos, k, v] : entries) out.emplace_back(k, v);
  return out;
}

// Declared ahead because read_record and read_value call each other.
template <class M>
Step read_value(const toml::node& n, const std::string& key, M& out);

// Writes straight into out: fields without an entry keep the value they had, and keys that match
// no field are skipped without an error. After a failure out may be partly filled, so the caller
// has to discard it.
template <class T>
Step read_record(const toml::node& n, const std::string& path, T& out) {
  constexpr auto fields = json::Codec<T>::fields();
  constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
  if (const auto* table = n.as_table()) {
    for (const auto& [name, value] : in_text_order(*table)) {
      Step step;
      std::apply(
          [&](const auto&... f) {
            (
                [&] {
                  // Runs for each field of the record, since the fields have different types and
                  // cannot be indexed at run time. The test of step keeps a later field from
                  // overwriting an error.
                  if (!step || f.key != name) return;
                  step = read_value(*value, join(path, f.key), out.*(f.member));
                }(),
                ...);
          },
          fields);
      if (!step) return step;
    }
    return {};
  }
  if (const auto* array = n.as_array()) {
    // Elements go to the fields in order; missing ones keep defaults, surplus ones are ignored.
    Step step;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                // The comma fold runs left to right, so index follows the field order. With two
                // elements and three fields, my is 0, 1 and 2; the third call returns early and
                // leaves that field alone.
                const std::size_t my = index++;
                if (!step || my >= array->size() || my >= count) return;
                step = read_value(*array->get(my), join(path, f.key), out.*(f.member));
              }(),
              ...);
        },
        fields);
    return step;
  }
  return wrong_type(n, path, json::Codec<T>::expected);
}

// Takes the variant as a plain string or as a table whose single key is the name, such as `{ name
// = {} }` or `{ name = [] }`. The name is checked before the value, so an unknown name is reported
// first.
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
    const toml::key& name = entry->first;
    const toml::node& value = entry->second;
    const auto e = json::enum_from_name<E>(name.str());
    if (!e) return fail(value, key, json::unknown_variant_message<E>(name.str()));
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

Step read_kind(const toml::node& n, const std::string& key, MirrorProvider::Kind& out) {
  const auto* s = n.as_string();
  if (!s) return wrong_type(n, key, "variant identifier");
  if (auto k = json::enum_from_name<MirrorProvider::Kind>(s->get())) {
    out = *k;
    return {};
  }
  return fail(n, key, json::unknown_variant_message<MirrorProvider::Kind>(s->get()));
}

// Works on a local p so that out changes only once the kind and, for Custom, the value have been
// read. A plain string is refused here, although ordinary enums accept one.
Step read_provider(const toml::node& n, const std::string& key, MirrorProvider& out) {
  MirrorProvider p;
  if (const auto* t = n.as_table()) {
    const auto* kind = t->get("kind");
    if (!kind) return fail(n, key, "missing field `kind`");
    if (auto r = read_kind(*kind, key + ".kind", p.kind); !r) return r;
    if (p.kind == MirrorProvider::Kind::Custom) {
      const auto* value = t->get("value");
      if (!value) return fail(n, key, "missing field `value`");
      if (auto r = read_value(*value, key + ".value", p.value); !r) return r;
    }
    out = std::move(p);
    return {};
  }
  if (const auto* a = n.as_array()) {
    if (a->empty()) return fail(n, key, "missing field `kind`");
    if (auto r = read_kind(*a->get(0), key, p.kind); !r) return r;
    // The kind itself is not counted: a lone Custom kind gives 0 and fails for want of its value,
    // while any other kind requires exactly 0.
    const std::size_t rest = a->size() - 1;
    if (p.kind != MirrorProvider::Kind::Custom) {
      if (rest > 0) return fail(n, key, "invalid length " + std::to_string(rest) + ", expected 0 elements in sequence");
    } else {
      if (rest == 0) return fail(n, key, "invalid length 0, expected struct variant MirrorProvider::Custom with 1 element");
      if (auto r = read_value(*a->get(1), key, p.value); !r) return r;
      if (rest > 1) return fail(n, key, "invalid length " + std::to_string(rest) + ", expected 1 element in sequence");
    }
    out = std::move(p);
    return {};
  }
  return wrong_type(n, key, "internally tagged enum MirrorProvider");
}

template <class U>
Step read_unsigned(const toml::node& n, const std::string& key, U& out, std::string_view expected) {
  const auto* i = n.as_integer();
  if (!i) return wrong_type(n, key, expected);
  const std::int64_t v = i->get();
  // The sign is tested before the cast, because -1 would turn into 18446744073709551615 and pass
  // as a u64. For a 32-bit U, 4294967295 is accepted and 4294967296 refused. A TOML integer is a
  // signed 64-bit number here, so a u64 field can receive at most 9223372036854775807.
  if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<U>::max())
    return fail(n, key, "invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(expected));
  out = static_cast<U>(v);
  return {};
}

// Chooses the reader at compile time from the exact member type. A type that matches no branch is
// treated as a record and needs a json::Codec, so a new scalar type needs its own branch before
// the last one. Integers and booleans are not converted from strings.
template <class M>
Step read_value(const toml::node& n, const std::string& key, M& out) {
  if constexpr (std::is_same_v<M, std::uint32_t>) {
    return read_unsigned(n, key, out, "u32");
  } else if constexpr (std::is_same_v<M, std::uint64_t>) {
    return read_unsigned(n, key, out, "u64");
  } else if constexpr (std::is_same_v<M, bool>) {
    const auto* b = n.as_boolean();
    if (!b) return wrong_type(n, key, "a boolean");
    out = b->get();
    return {};
  } else if constexpr (std::is_same_v<M, std::string>) {
    const auto* s = n.as_string();
    if (!s) return wrong_type(n, key, "a string");
    out = s->get();
    return {};
  } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
    std::string text;
    // Absence of the key never reaches this point, so the optional is either set from a string or
    // left as it was.
    if (auto r = read_value(n, key, text); !r) return r;
    out = std::move(text);
    return {};
  } else if constexpr (std::is_same_v<M, std::optional<std::filesystem::path>>) {
    const auto* s = n.as_string();
    if (!s) return wrong_type(n, key, "path string");
    out = std::filesystem::path(s->get());
    return {};
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    const auto* a = n.as_array();
    if (!a) return wrong_type(n, key, "a sequence");
    std::vector<std::string> items;
    for (std::size_t i = 0; i < a->size(); ++i) {
      std::string item;
      // The index goes into the key, so a bad third element of `forceChangelog` is reported as
      // `update.forceChangelog[2]`. Items replace the old list only when the whole array has been
      // read.
      if (auto r = read_value(*a->get(i), key + "[" + std::to_string(i) + "]", item); !r) return r;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
  } else if constexpr (std::is_same_v<M, MirrorProvider>) {
    return read_provider(n, key, out);
  } else if constexpr (std::is_enum_v<M>) {
    return read_enum(n, key, out);
  } else {
    return read_record(n, key, out);
  }
}

// Turns the exception of toml++ into an error string, so callers deal with syntax errors and wrong
// values in the same way.
std::expected<toml::table, std::string> parse(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    std::string message(e.description());
    const auto& b = e.source().begin;
    if (b.line != 0) message += " at line " + std::to_string(b.line) + " column " + std::to_string(b.column);
    return std::unexpected(std::move(message));
  }
}

}  // namespace

std::expected<Config, std::string> config_from_toml(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Starts from the defaults of Config; an empty text is a valid document without keys and
  // therefore returns exactly these.
  Config config;
  if (auto r = read_record(*doc, std::string(), config); !r) return std::unexpected(std::move(r.error()));
  return config;
}

// Looks at the root table only, so a key of the same name inside a section does not count. No
// field is checked for its type.
std::expected<bool, std::string> toml_has_top_level_key(std::string_view text, std::string_view key) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return doc->contains(key);
}

}  // namespace kvr_core
