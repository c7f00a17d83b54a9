#pragma once
// Strict typed JSON reading and writing.
//
// Records are read straight from text in one pass (no document tree), with the fault wording
// and positions users see in every parse error: "missing field `x`", "duplicate field `x`",
// "invalid type: …, expected …", "unknown variant …", "trailing characters",
// "recursion limit exceeded", each followed by " at line L column C". The same record
// descriptions read from and write to nlohmann::json values (the cache road, no positions).
//
// A record is declared once:
//
//   KVR_JSON_RECORD(Artifact, "Artifact",
//     kvr_core::json::field("path", &Artifact::path),
//     kvr_core::json::field("sha1", &Artifact::sha1, kvr_core::json::required));
//
// and then read with from_text<Artifact>(text) or from_value<Artifact>(value), written as
// ordered text with to_text(artifact) (members in declaration order, compact) or as a value with
// to_value(artifact). Enumerations are declared with KVR_JSON_ENUM. A field may carry limits
// (`.limits(lo, hi)`) that apply_limits(record) enforces; where a record lives in a TOML file,
// kvr/core/toml_record.hpp reads and writes it from the same declaration.
//
// Reading rules: keys match exactly; unknown keys are skipped (still validated); a listed key
// repeated in one object fails; a key repeated in a map keeps the later value; std::optional
// fields take absent and null as none; other fields keep the record's default when absent
// unless marked `required`; integers must be whole numbers within their width; a record may
// also be given as an array of its values in field order. Nesting of arrays and objects that
// are read into values reaches at most 127 levels; skipped values may nest at any depth.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvr_core::json {

struct Position {
  std::size_t line = 0;    // from 1
  std::size_t column = 0;  // bytes from the start of the line
  friend bool operator==(const Position&, const Position&) = default;
};

struct JsonError {
  std::string message;               // the fault, e.g. "missing field `id`"
  std::optional<Position> position;  // absent on the value road

  // message, followed by " at line L column C" when the position is known.
  [[nodiscard]] std::string to_string() const;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

inline constexpr int kDefaultDepthLimit = 128;

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object, End, Invalid };

struct Number {
  enum class Type : std::uint8_t { U64, I64, F64 } type = Type::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// Floats in fault texts read from JSON text: shortest round-trip digits, ".0" kept, an
// exponent for very large or small values ("1.8446744073709552e19").
[[nodiscard]] std::string format_float(double value);
// Floats in fault texts read from JSON values and settings: the same digits in plain decimal
// notation, never an exponent ("18446744073709552000.0").
[[nodiscard]] std::string format_float_plain(double value);
// Debug-quoted text as in `string "a\"b"`.
[[nodiscard]] std::string quote_debug(std::string_view text);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
[[nodiscard]] std::string one_of(std::span<const std::string_view> names);

// Pull reader over a JSON text. Whitespace is space, tab, line feed and carriage return only.
class TextSource {
 public:
  explicit TextSource(std::string_view text, int depth_limit = kDefaultDepthLimit) noexcept
      : text_(text), remaining_depth_(depth_limit) {}

  static constexpr bool has_positions = true;
  // How this road names a float in fault texts.
  [[nodiscard]] static std::string float_text(double v) { return format_float(v); }

  // Skips whitespace and tells the next value's kind without consuming it.
  [[nodiscard]] Kind peek();

  [[nodiscard]] JsonResult<void> read_null(std::string_view expected);
  [[nodiscard]] JsonResult<bool> read_bool(std::string_view expected);
  [[nodiscard]] JsonResult<Number> read_number(std::string_view expected);
  [[nodiscard]] JsonResult<std::string> read_string(std::string_view expected);

  // Containers. begin_* fail with an invalid-type error naming `expected` when the value is
  // something else, and with "recursion limit exceeded" past the depth limit.
  [[nodiscard]] JsonResult<void> begin_array(std::string_view expected);
  // True when an element follows (commas handled); false after consuming ']'.
  [[nodiscard]] JsonResult<bool> array_next();
  [[nodiscard]] JsonResult<void> begin_object(std::string_view expected);
  // The next key (without its colon), or none after consuming '}'.
  // The view stays valid until the next call on this source.
  [[nodiscard]] JsonResult<std::optional<std::string_view>> object_next_key();
  // Consumes the ':' between a key and its value.
  [[nodiscard]] JsonResult<void> object_colon();
  // Consumes whitespace and a closing '}' when it comes next; false when something else does.
  [[nodiscard]] bool object_end() noexcept;
  // Releases one nesting level after a container has been read to its end.
  void end_container() noexcept { ++remaining_depth_; }

  // Validates and skips one value at any depth.
  [[nodiscard]] JsonResult<void> skip_value();
  // Reads one value into a generic tree (repeated keys keep the later value).
  [[nodiscard]] JsonResult<nlohmann::json> capture_value();
  // Validates and skips one value and gives its exact text, so that it can be tried again as
  // several forms (each attempt on a TextSource of its own) with repeated keys still seen.
  [[nodiscard]] JsonResult<std::string_view> capture_text() {
    (void)peek();
    const std::size_t start = pos_;
    if (auto r = skip_value(); !r) return std::unexpected(std::move(r.error()));
    return text_.substr(start, pos_ - start);
  }

  // Consumes the value ahead and describes it: "invalid type: {found}, expected {expected}".
  [[nodiscard]] JsonError invalid_type(std::string_view expected);
  // A fault found after reading, placed where reading stopped.
  [[nodiscard]] JsonError error_here(std::string message) const;
  // A fault about the byte ahead (placed on it).
  [[nodiscard]] JsonError peek_error(std::string message) const;
  // A fault raised by a record at object level: trailing whitespace is consumed first, as the
  // position then names the end of the offending key or the closing brace.
  [[nodiscard]] JsonError record_error(std::string message);

  // After the top value: only whitespace may follow.
  [[nodiscard]] JsonResult<void> finish();

  [[nodiscard]] std::size_t offset() const noexcept { return pos_; }
  [[nodiscard]] Position position_of(std::size_t index) const noexcept;

 private:
  void skip_ws() noexcept;
  [[nodiscard]] JsonResult<void> parse_ident(std::string_view rest);
  [[nodiscard]] JsonResult<Number> parse_number();
  // Reads a string body after the opening quote; `out` receives decoded text when escapes
  // occur, otherwise the returned view points into the text.
  [[nodiscard]] JsonResult<std::string_view> parse_string_body(std::string& scratch);
  [[nodiscard]] JsonResult<void> enter();
  [[nodiscard]] JsonError eof_error(std::string_view what) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_;
  std::string scratch_;
};

// Reader over a JSON value (the cache road): same rules and texts, no positions.
class ValueSource {
 public:
  explicit ValueSource(const nlohmann::json& root) noexcept : pending_(&root) {}

  static constexpr bool has_positions = false;
  [[nodiscard]] static std::string float_text(double v) { return format_float_plain(v); }

  [[nodiscard]] Kind peek();
  [[nodiscard]] JsonResult<void> read_null(std::string_view expected);
  [[nodiscard]] JsonResult<bool> read_bool(std::string_view expected);
  [[nodiscard]] JsonResult<Number> read_number(std::string_view expected);
  [[nodiscard]] JsonResult<std::string> read_string(std::string_view expected);
  [[nodiscard]] JsonResult<void> begin_array(std::string_view expected);
  [[nodiscard]] JsonResult<bool> array_next();
  [[nodiscard]] JsonResult<void> begin_object(std::string_view expected);
  [[nodiscard]] JsonResult<std::optional<std::string_view>> object_next_key();
  [[nodiscard]] JsonResult<void> object_colon() { return {}; }
  void end_container() noexcept {}
  // Element or member count of the pending array or object.
  [[nodiscard]] std::size_t pending_size() const noexcept { return pending_ ? pending_->size() : 0; }
  [[nodiscard]] JsonResult<void> skip_value();
  [[nodiscard]] JsonResult<nlohmann::json> capture_value();
  [[nodiscard]] JsonError invalid_type(std::string_view expected);
  [[nodiscard]] JsonError error_here(std::string message) const { return {std::move(message), std::nullopt}; }
  [[nodiscard]] JsonError peek_error(std::string message) const { return {std::move(message), std::nullopt}; }
  [[nodiscard]] JsonError record_error(std::string message) { return {std::move(message), std::nullopt}; }
  [[nodiscard]] JsonResult<void> finish() { return {}; }

 private:
  struct Frame {
    const nlohmann::json* container;
    std::size_t index;                      // next element of an array
    nlohmann::json::const_iterator member;  // next member of an object
  };

  const nlohmann::json* pending_;  // the value the next read consumes
  std::vector<Frame> stack_;
};

// Describes a value for "invalid type" texts on the value road: "unit value", "boolean `true`", "integer `1`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
[[nodiscard]] std::string describe_value(const nlohmann::json& value);

// ---------------------------------------------------------------------------------------------
// Writing text: the one JSON string escaper and the number forms every writer uses.

// A JSON string literal: `"`, `\\` and control characters escaped (\b \f \n \r \t, others
// \u00xx), everything else as it is; each ill-formed UTF-8 piece becomes U+FFFD.
void append_json_string(std::string& out, std::string_view text);
// Shortest digits that read back as the same double; ".0" kept on whole numbers; null when not finite.
void append_json_double(std::string& out, double value);
// The same for a 32-bit float (shortest digits of the float itself).
void append_json_float(std::string& out, float value);
void append_json_unsigned(std::string& out, std::uint64_t value);
void append_json_signed(std::string& out, std::int64_t value);
// Any value in compact form, object members in the value's own order.
void append_json_value(std::string& out, const nlohmann::json& value);
void append_json_value(std::string& out, const nlohmann::ordered_json& value);

// ---------------------------------------------------------------------------------------------
// Codecs

template <class T, class Enable = void>
struct Codec;  // read(Source&) -> JsonResult<T>; write(const T&) -> nlohmann::json;
               // write_text(const T&, std::string&) (optional); expected

namespace detail {
// A codec's text form; codecs without one are written through their value.
template <class C, class M>
void write_text_with(const M& value, std::string& out) {
  if constexpr (requires { C::write_text(value, out); }) C::write_text(value, out);
  else append_json_value(out, C::write(value));
}
}  // namespace detail

namespace detail {
template <class S>
JsonResult<Number> read_number_for(S& s, std::string_view expected) {
  return s.read_number(expected);
}

template <class S, class U>
JsonResult<U> read_unsigned(S& s, std::string_view expected) {
  auto n = s.read_number(expected);
  if (!n) return std::unexpected(std::move(n.error()));
  switch (n->type) {
    case Number::Type::U64:
      if (n->u > std::numeric_limits<U>::max())
        return std::unexpected(s.error_here("invalid value: integer `" + std::to_string(n->u) + "`, expected " + std::string(expected)));
      return static_cast<U>(n->u);
    case Number::Type::I64:
      return std::unexpected(s.error_here("invalid value: integer `" + std::to_string(n->i) + "`, expected " + std::string(expected)));
    case Number::Type::F64:
      break;
  }
  return std::unexpected(s.error_here("invalid type: floating point `" + S::float_text(n->f) + "`, expected " + std::string(expected)));
}

template <class S, class I>
JsonResult<I> read_signed(S& s, std::string_view expected) {
  auto n = s.read_number(expected);
  if (!n) return std::unexpected(std::move(n.error()));
  switch (n->type) {
    case Number::Type::U64:
      if (n->u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return std::unexpected(s.error_here("invalid value: integer `" + std::to_string(n->u) + "`, expected " + std::string(expected)));
      return static_cast<I>(n->u);
    case Number::Type::I64:
      if (n->i < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
          n->i > static_cast<std::int64_t>(std::numeric_limits<I>::max()))
        return std::unexpected(s.error_here("invalid value: integer `" + std::to_string(n->i) + "`, expected " + std::string(expected)));
      return static_cast<I>(n->i);
    case Number::Type::F64:
      break;
  }
  return std::unexpected(s.error_here("invalid type: floating point `" + S::float_text(n->f) + "`, expected " + std::string(expected)));
}
}  // namespace detail

template <>
struct Codec<bool> {
  static constexpr std::string_view expected = "a boolean";
  template <class S>
  static JsonResult<bool> read(S& s) { return s.read_bool(expected); }
  static nlohmann::json write(bool v) { return v; }
  static void write_text(bool v, std::string& out) { out += v ? "true" : "false"; }
};

template <>
struct Codec<std::string> {
  static constexpr std::string_view expected = "a string";
  template <class S>
  static JsonResult<std::string> read(S& s) { return s.read_string(expected); }
  static nlohmann::json write(const std::string& v) { return v; }
  static void write_text(const std::string& v, std::string& out) { append_json_string(out, v); }
};

#define KVR_JSON_UNSIGNED_CODEC(TYPE, NAME)                                                   \
  template <>                                                                                \
  struct Codec<TYPE> {                                                                       \
    static constexpr std::string_view expected = NAME;                                       \
    template <class S>                                                                       \
    static JsonResult<TYPE> read(S& s) { return detail::read_unsigned<S, TYPE>(s, expected); } \
    static nlohmann::json write(TYPE v) { return v; }                                        \
    static void write_text(TYPE v, std::string& out) { append_json_unsigned(out, v); }        \
  };
#define KVR_JSON_SIGNED_CODEC(TYPE, NAME)                                                     \
  template <>                                                                                \
  struct Codec<TYPE> {                                                                       \
    static constexpr std::string_view expected = NAME;                                       \
    template <class S>                                                                       \
    static JsonResult<TYPE> read(S& s) { return detail::read_signed<S, TYPE>(s, expected); } \
    static nlohmann::json write(TYPE v) { return v; }                                        \
    static void write_text(TYPE v, std::string& out) { append_json_signed(out, v); }          \
  };
KVR_JSON_UNSIGNED_CODEC(std::uint8_t, "u8")
KVR_JSON_UNSIGNED_CODEC(std::uint16_t, "u16")
KVR_JSON_UNSIGNED_CODEC(std::uint32_t, "u32")
KVR_JSON_UNSIGNED_CODEC(std::uint64_t, "u64")
KVR_JSON_SIGNED_CODEC(std::int8_t, "i8")
KVR_JSON_SIGNED_CODEC(std::int16_t, "i16")
KVR_JSON_SIGNED_CODEC(std::int32_t, "i32")
KVR_JSON_SIGNED_CODEC(std::int64_t, "i64")
#undef KVR_JSON_UNSIGNED_CODEC
#undef KVR_JSON_SIGNED_CODEC

template <>
struct Codec<double> {
  static constexpr std::string_view expected = "f64";
  template <class S>
  static JsonResult<double> read(S& s) {
    auto n = s.read_number(expected);
    if (!n) return std::unexpected(std::move(n.error()));
    switch (n->type) {
      case Number::Type::U64: return static_cast<double>(n->u);
      case Number::Type::I64: return static_cast<double>(n->i);
      case Number::Type::F64: return n->f;
    }
    return n->f;
  }
  static nlohmann::json write(double v) { return v; }
  static void write_text(double v, std::string& out) { append_json_double(out, v); }
};

template <>
struct Codec<float> {
  static constexpr std::string_view expected = "f32";
  template <class S>
  static JsonResult<float> read(S& s) {
    auto v = Codec<double>::read(s);
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<float>(*v);
  }
  static nlohmann::json write(float v) { return v; }
  static void write_text(float v, std::string& out) { append_json_float(out, v); }
};

template <>
struct Codec<nlohmann::json> {
  static constexpr std::string_view expected = "any valid JSON value";
  template <class S>
  static JsonResult<nlohmann::json> read(S& s) { return s.capture_value(); }
  static nlohmann::json write(const nlohmann::json& v) { return v; }
  static void write_text(const nlohmann::json& v, std::string& out) { append_json_value(out, v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static constexpr std::string_view expected = Codec<T>::expected;
  template <class S>
  static JsonResult<std::optional<T>> read(S& s) {
    if (s.peek() == Kind::Null) {
      auto r = s.read_null(expected);
      if (!r) return std::unexpected(std::move(r.error()));
      return std::optional<T>{};
    }
    auto v = Codec<T>::read(s);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<T>{std::move(*v)};
  }
  static nlohmann::json write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : nlohmann::json(nullptr); }
  static void write_text(const std::optional<T>& v, std::string& out) {
    if (v) detail::write_text_with<Codec<T>>(*v, out);
    else out += "null";
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expected = "a sequence";
  template <class S>
  static JsonResult<std::vector<T>> read(S& s) {
    if (auto b = s.begin_array(expected); !b) return std::unexpected(std::move(b.error()));
    std::vector<T> out;
    for (;;) {
      auto more = s.array_next();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      auto v = Codec<T>::read(s);
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
    }
    s.end_container();
    return out;
  }
  static nlohmann::json write(const std::vector<T>& v) {
    nlohmann::json arr = nlohmann::json::array();
    for (const auto& e : v) arr.push_back(Codec<T>::write(e));
    return arr;
  }
  static void write_text(const std::vector<T>& v, std::string& out) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      detail::write_text_with<Codec<T>>(v[i], out);
    }
    out += ']';
  }
};

// A map keyed by data: a key repeated in the text keeps its later value.
template <class T, class Cmp, class Alloc>
struct Codec<std::map<std::string, T, Cmp, Alloc>> {
  using Map = std::map<std::string, T, Cmp, Alloc>;
  static constexpr std::string_view expected = "a map";
  template <class S>
  static JsonResult<Map> read(S& s) {
    if (auto b = s.begin_object(expected); !b) return std::unexpected(std::move(b.error()));
    Map out;
    for (;;) {
      auto key = s.object_next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      std::string k(**key);
      if (auto c = s.object_colon(); !c) return std::unexpected(std::move(c.error()));
      auto v = Codec<T>::read(s);
      if (!v) return std::unexpected(std::move(v.error()));
      out.insert_or_assign(std::move(k), std::move(*v));
    }
    s.end_container();
    return out;
  }
  static nlohmann::json write(const Map& m) {
    nlohmann::json obj = nlohmann::json::object();
    for (const auto& [k, v] : m) obj[k] = Codec<T>::write(v);
    return obj;
  }
  static void write_text(const Map& m, std::string& out) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, k);
      out += ':';
      detail::write_text_with<Codec<T>>(v, out);
    }
    out += '}';
  }
};

// ---------------------------------------------------------------------------------------------
// Enumerations: read from their exact names, as a string or as {"name": null}.

template <class E>
struct EnumTraits;  // static constexpr std::string_view name; static constexpr std::array entries

template <class E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
  for (const auto& [n, v] : EnumTraits<E>::entries)
    if (n == name) return v;
  return std::nullopt;
}

template <class E>
constexpr std::string_view enum_name(E value) {
  for (const auto& [n, v] : EnumTraits<E>::entries)
    if (v == value) return n;
  return {};
}

template <class E>
std::string unknown_variant_message(std::string_view found) {
  std::vector<std::string_view> names;
  for (const auto& [n, v] : EnumTraits<E>::entries) names.push_back(n);
  if (names.empty()) return "unknown variant `" + std::string(found) + "`, there are no variants";
  return "unknown variant `" + std::string(found) + "`, expected " + one_of(names);
}

template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E> && requires { EnumTraits<E>::entries; }>> {
  static constexpr std::string_view expected = "a string";
  template <class S>
  static JsonResult<E> read(S& s) {
    switch (s.peek()) {
      case Kind::String: {
        auto name = s.read_string(expected);
        if (!name) return std::unexpected(std::move(name.error()));
        if (auto v = enum_from_name<E>(*name)) return *v;
        return std::unexpected(s.error_here(unknown_variant_message<E>(*name)));
      }
      case Kind::Object: {
        if constexpr (!S::has_positions) {
          // A JSON value: exactly one member, named after the value, holding null.
          if (s.pending_size() != 1) {
            (void)s.skip_value();
            return std::unexpected(s.error_here("invalid value: map, expected map with a single key"));
          }
        }
        if (auto b = s.begin_object("enum " + std::string(EnumTraits<E>::name)); !b) return std::unexpected(std::move(b.error()));
        auto key = s.object_next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) return std::unexpected(s.error_here("expected value"));
        auto v = enum_from_name<E>(**key);
        if (!v) return std::unexpected(s.error_here(unknown_variant_message<E>(**key)));
        if (auto c = s.object_colon(); !c) return std::unexpected(std::move(c.error()));
        if (s.peek() != Kind::Null) return std::unexpected(s.invalid_type("unit"));
        if (auto n = s.read_null("unit"); !n) return std::unexpected(std::move(n.error()));
        if constexpr (S::has_positions) {
          if (!s.object_end()) return std::unexpected(s.error_here("expected value"));
        } else {
          (void)s.object_next_key();
        }
        s.end_container();
        return *v;
      }
      default:
        // A JSON value names what it found; the text reader stops at the byte ahead.
        if constexpr (!S::has_positions) return std::unexpected(s.invalid_type("string or map"));
        if (s.peek() == Kind::End) return std::unexpected(s.peek_error("EOF while parsing a value"));
        return std::unexpected(s.peek_error("expected value"));
    }
  }
  static nlohmann::json write(E v) { return std::string(enum_name(v)); }
  static void write_text(E v, std::string& out) { append_json_string(out, enum_name(v)); }
};

#define KVR_JSON_ENUM(TYPE, NAME, ...)                                            \
  template <>                                                                     \
  struct kvr_core::json::EnumTraits<TYPE> {                                       \
    static constexpr std::string_view name = NAME;                                \
    static constexpr std::array entries = {__VA_ARGS__};                          \
  }

// Use inside KVR_JSON_ENUM: kvr_core::json::variant("allow", RuleAction::Allow)
template <class E>
constexpr std::pair<std::string_view, E> variant(std::string_view name, E value) {
  return {name, value};
}

// ---------------------------------------------------------------------------------------------
// Records

inline constexpr unsigned required = 1U;   // absent (or, being non-optional, null) fails
inline constexpr unsigned omit_none = 2U;  // written value leaves the key out when none
inline constexpr unsigned value_only = 4U; // kept in values (stored copies), left out of the text sent out
// Flags from here up are a record's own (e.g. how a settings patch treats the field).
inline constexpr unsigned first_own_flag = 1U << 8;

// What apply_limits does with a number below a field's lower limit.
enum class Below : std::uint8_t { Clamp, Default };

template <class T, class M, class C>
struct FieldDef {
  std::string_view key;
  M T::*member;
  unsigned flags;
  // Limits of a whole-number field (or of the value of an optional one), both ends included.
  std::uint64_t lo = 0;
  std::uint64_t hi = std::numeric_limits<std::uint64_t>::max();
  Below below = Below::Clamp;
  using Record = T;
  using Member = M;
  using FieldCodec = C;

  [[nodiscard]] constexpr FieldDef limits(std::uint64_t low, std::uint64_t high, Below under = Below::Clamp) const {
    FieldDef f = *this;
    f.lo = low;
    f.hi = high;
    f.below = under;
    return f;
  }
  [[nodiscard]] constexpr bool has_limits() const {
    return lo != 0 || hi != std::numeric_limits<std::uint64_t>::max();
  }
};

template <class C = void, class T, class M>
constexpr auto field(std::string_view key, M T::*member, unsigned flags = 0) {
  using Use = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  return FieldDef<T, M, Use>{key, member, flags};
}

// A written-only field whose value is computed from a member: derived<&label_of>("label", &T::kind)
// writes label_of(record.kind). Records with such fields are written, never read.
template <auto Fn>
struct DerivedCodec {
  template <class M>
  static nlohmann::json write(const M& v) {
    return nlohmann::json(Fn(v));
  }
  template <class M>
  static void write_text(const M& v, std::string& out) {
    const auto r = Fn(v);
    if constexpr (std::is_convertible_v<decltype(r), std::string_view>) append_json_string(out, r);
    else detail::write_text_with<Codec<std::decay_t<decltype(r)>>>(r, out);
  }
};

template <auto Fn, class T, class M>
constexpr auto derived(std::string_view key, M T::*member, unsigned flags = 0) {
  return FieldDef<T, M, DerivedCodec<Fn>>{key, member, flags};
}

inline constexpr unsigned record_all_default = 1U;  // absent fields and elements take defaults
inline constexpr unsigned record_no_array = 2U;     // an array is not accepted for this record
inline constexpr unsigned record_required_keys = 4U;  // in TOML too, a `required` key must be there

template <class T>
struct RecordCodec {
  template <class S>
  static JsonResult<T> read(S& s) {
    using Self = Codec<T>;
    const std::string expected = "struct " + std::string(Self::name);
    constexpr auto fields = Self::fields();
    constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
    static_assert(n <= 64, "record too large for the seen-set");
    constexpr unsigned options = record_options<Self>();
    T out{};
    const Kind k = s.peek();
    if (k == Kind::Array && !(options & record_no_array)) {
      if (auto b = s.begin_array(expected); !b) return std::unexpected(std::move(b.error()));
      std::optional<JsonError> err;
      std::size_t index = 0;
      bool ended = false;
      auto one = [&](const auto& f) {
        if (err) return;
        if (!ended) {
          auto more = s.array_next();
          if (!more) { err = std::move(more.error()); return; }
          if (*more) {
            using F = std::decay_t<decltype(f)>;
            auto v = F::FieldCodec::read(s);
            if (!v) { err = std::move(v.error()); return; }
            out.*(f.member) = std::move(*v);
            ++index;
            return;
          }
          ended = true;
        }
        if ((f.flags & required) || !(options & record_all_default))
          err = s.error_here("invalid length " + std::to_string(index) + ", expected " + expected + " with " +
                             std::to_string(n) + (n == 1 ? " element" : " elements"));
      };
      std::apply([&](const auto&... f) { (one(f), ...); }, fields);
      if (err) return std::unexpected(std::move(*err));
      if (!ended) {
        auto more = s.array_next();
        if (!more) return std::unexpected(std::move(more.error()));
        if (*more) {
          if constexpr (S::has_positions) {
            return std::unexpected(s.peek_error("trailing characters"));
          } else {
            // A value knows its length: report the whole count, as the value reader does.
            std::size_t count = index;
            do {
              ++count;
              if (auto sk = s.skip_value(); !sk) return std::unexpected(std::move(sk.error()));
              more = s.array_next();
              if (!more) return std::unexpected(std::move(more.error()));
            } while (*more);
            return std::unexpected(s.error_here("invalid length " + std::to_string(count) + ", expected fewer elements in array"));
          }
        }
      }
      s.end_container();
      return out;
    }
    if (k != Kind::Object) {
      if (k == Kind::End) return std::unexpected(s.peek_error("EOF while parsing a value"));
      if (k == Kind::Invalid) return std::unexpected(s.peek_error("expected value"));
      return std::unexpected(s.invalid_type(expected));
    }
    if (auto b = s.begin_object(expected); !b) return std::unexpected(std::move(b.error()));
    std::bitset<64> seen;
    for (;;) {
      auto key = s.object_next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      const std::string_view name = **key;
      std::optional<JsonError> err;
      bool matched = false;
      std::size_t idx = 0;
      auto one = [&](const auto& f) {
        const std::size_t my = idx++;
        if (matched || f.key != name) return;
        matched = true;
        if (seen.test(my)) {
          err = s.record_error("duplicate field `" + std::string(f.key) + "`");
          return;
        }
        seen.set(my);
        if (auto c = s.object_colon(); !c) { err = std::move(c.error()); return; }
        using F = std::decay_t<decltype(f)>;
        auto v = F::FieldCodec::read(s);
        if (!v) { err = std::move(v.error()); return; }
        out.*(f.member) = std::move(*v);
      };
      std::apply([&](const auto&... f) { (one(f), ...); }, fields);
      if (err) return std::unexpected(std::move(*err));
      if (!matched) {
        if (auto c = s.object_colon(); !c) return std::unexpected(std::move(c.error()));
        if (auto sk = s.skip_value(); !sk) return std::unexpected(std::move(sk.error()));
      }
    }
    s.end_container();
    // Required keys are checked in declared order; the first missing one is reported.
    std::optional<JsonError> err;
    std::size_t idx = 0;
    auto check = [&](const auto& f) {
      const std::size_t my = idx++;
      if (err || seen.test(my) || !(f.flags & required)) return;
      err = s.error_here("missing field `" + std::string(f.key) + "`");
    };
    std::apply([&](const auto&... f) { (check(f), ...); }, fields);
    if (err) return std::unexpected(std::move(*err));
    return out;
  }

  static nlohmann::json write(const T& value) {
    using Self = Codec<T>;
    nlohmann::json obj = nlohmann::json::object();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using F = std::decay_t<decltype(f)>;
                nlohmann::json v = F::FieldCodec::write(value.*(f.member));
                if ((f.flags & omit_none) && v.is_null()) return;
                obj[std::string(f.key)] = std::move(v);
              }(),
              ...);
        },
        Self::fields());
    return obj;
  }

  // Members in declaration order, compact.
  static void write_text(const T& value, std::string& out) {
    using Self = Codec<T>;
    out += '{';
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using F = std::decay_t<decltype(f)>;
                const auto& member = value.*(f.member);
                if (f.flags & value_only) return;
                if ((f.flags & omit_none) && is_none(member)) return;
                if (!first) out += ',';
                first = false;
                append_json_string(out, f.key);
                out += ':';
                detail::write_text_with<typename F::FieldCodec>(member, out);
              }(),
              ...);
        },
        Self::fields());
    out += '}';
  }

 private:
  template <class M>
  static bool is_none(const M& member) {
    if constexpr (requires { member.has_value(); }) return !member.has_value();
    else if constexpr (std::is_same_v<M, nlohmann::json>) return member.is_null();
    else return false;
  }

  template <class Self>
  static constexpr unsigned record_options() {
    if constexpr (requires { Self::options; }) return Self::options;
    return 0;
  }
};

#define KVR_JSON_RECORD_OPTS(TYPE, NAME, OPTIONS, ...)                                 \
  template <>                                                                          \
  struct kvr_core::json::Codec<TYPE> : kvr_core::json::RecordCodec<TYPE> {             \
    static constexpr std::string_view name = NAME;                                     \
    static constexpr std::string_view expected = "struct " NAME;                       \
    static constexpr unsigned options = OPTIONS;                                       \
    static constexpr auto fields() { return std::make_tuple(__VA_ARGS__); }            \
  }
#define KVR_JSON_RECORD(TYPE, NAME, ...) KVR_JSON_RECORD_OPTS(TYPE, NAME, 0U, __VA_ARGS__)
// The same with the fields given as one tuple expression, so that records which share their
// keys (a record and its overrides, say) share one field list:
//   template <class T> constexpr auto window_fields() {
//     return std::make_tuple(kvr_core::json::field("width", &T::width), ...); }
//   KVR_JSON_RECORD_FIELDS(Window, "Window", 0U, window_fields<Window>());
#define KVR_JSON_RECORD_FIELDS(TYPE, NAME, OPTIONS, TUPLE)                             \
  template <>                                                                          \
  struct kvr_core::json::Codec<TYPE> : kvr_core::json::RecordCodec<TYPE> {             \
    static constexpr std::string_view name = NAME;                                     \
    static constexpr std::string_view expected = "struct " NAME;                       \
    static constexpr unsigned options = OPTIONS;                                       \
    static constexpr auto fields() { return TUPLE; }                                   \
  }

// Whether a type is a declared record.
template <class T>
concept DeclaredRecord = requires { Codec<T>::fields(); };

// ---------------------------------------------------------------------------------------------
// Limits

namespace detail {
template <class N, class F, class T>
void limit_number(N& v, const F& f) {
  const auto value = static_cast<std::uint64_t>(v);
  if (value < f.lo) {
    if (f.below == Below::Default) v = T{}.*(f.member);
    else v = static_cast<N>(f.lo);
  } else if (value > f.hi) {
    v = static_cast<N>(f.hi);
  }
}
}  // namespace detail

// Brings every limited field of the record (and of the records inside it) within its limits.
template <DeclaredRecord T>
void apply_limits(T& record) {
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using F = std::decay_t<decltype(f)>;
              using M = typename F::Member;
              auto& member = record.*(f.member);
              if constexpr (std::is_integral_v<M> && std::is_unsigned_v<M> && !std::is_same_v<M, bool>) {
                if (f.has_limits()) detail::limit_number<M, F, T>(member, f);
              } else if constexpr (DeclaredRecord<M>) {
                apply_limits(member);
              } else if constexpr (requires { member.has_value(); *member; }) {
                using V = std::decay_t<decltype(*member)>;
                if constexpr (std::is_integral_v<V> && std::is_unsigned_v<V> && !std::is_same_v<V, bool>) {
                  if (member && f.has_limits()) {
                    V v = *member;
                    if (v < f.lo) v = static_cast<V>(f.lo);  // an absent default: clamp
                    else if (v > f.hi) v = static_cast<V>(f.hi);
                    member = v;
                  }
                } else if constexpr (DeclaredRecord<V>) {
                  if (member) apply_limits(*member);
                }
              }
            }(),
            ...);
      },
      Codec<T>::fields());
}

// ---------------------------------------------------------------------------------------------
// Entry points

// Exactly one value with only whitespace around it.
template <class T>
[[nodiscard]] JsonResult<T> from_text(std::string_view text, int depth_limit = kDefaultDepthLimit) {
  TextSource s(text, depth_limit);
  auto v = Codec<T>::read(s);
  if (!v) return v;
  if (auto f = s.finish(); !f) return std::unexpected(std::move(f.error()));
  return v;
}

template <class T>
[[nodiscard]] JsonResult<T> from_value(const nlohmann::json& value) {
  ValueSource s(value);
  return Codec<T>::read(s);
}

template <class T>
[[nodiscard]] nlohmann::json to_value(const T& value) {
  return Codec<T>::write(value);
}

// Compact text, record members in declaration order.
template <class T>
void write_text(const T& value, std::string& out) {
  detail::write_text_with<Codec<T>>(value, out);
}
template <class T>
[[nodiscard]] std::string to_text(const T& value) {
  std::string out;
  write_text(value, out);
  return out;
}

// A strict generic read: one value, the same syntax rules and depth limit as the records.
[[nodiscard]] JsonResult<nlohmann::json> parse_value(std::string_view text, int depth_limit = kDefaultDepthLimit);

}  // namespace kvr_core::json
