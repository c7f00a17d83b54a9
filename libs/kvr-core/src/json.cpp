/*
 * Writes JSON text and reads JSON through two pull sources with matching methods: TextSource walks
 * raw text, ValueSource walks a parsed nlohmann tree. A reader peeks at the kind, then reads a
 * scalar, or begins a container and calls array_next or object_next_key until the end is reported.
 * In text, object_colon has to come between a key and its value. TextSource shares one cursor and
 * one scratch string among its methods, while ValueSource keeps a pointer to the value due next
 * and a stack of open containers. Failures are returned as JsonError, not thrown by the sources
 * themselves.
 */
#include "kvr/core/json.hpp"

#include "kvr/core/text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kvr_core::json {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const Utf8Step step = decode_utf8(text, i);
      if (step.valid) out.append(text.substr(i, step.length));
      else out += "\xEF\xBF\xBD";
      // The decoder decides how many bad bytes one replacement character covers. The loop relies
      // on this length being at least 1, even for an invalid step, to move forward.
      i += step.length;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void append_json_double(std::string& out, double value) {
  // nlohmann's own number form, so texts stay what the value road wrote.
  out += nlohmann::json(value).dump();
}

// Formats the float itself instead of widening it to double, so to_chars yields the fewest digits
// that restore the float: 0.1f becomes 0.1 and not 0.10000000149011612. JSON has no form for NaN
// or infinity, so they are written as null.
void append_json_float(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  const std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out += text;
  // Keep it a float for readers that tell integers apart.
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

void append_json_unsigned(std::string& out, std::uint64_t value) {
  // UINT64_MAX has 20 digits, so the buffer is large enough and ec needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void append_json_signed(std::string& out, std::int64_t value) {
  // The longest result is INT64_MIN with a sign and 19 digits, which fits as well.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void append_json_value(std::string& out, const nlohmann::json& value) {
  // With the library's default strict handler dump throws on invalid UTF-8; replace writes U+FFFD
  // instead. The indent of -1 keeps the output on one line.
  out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_json_value(std::string& out, const nlohmann::ordered_json& value) {
  out += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string JsonError::to_string() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

namespace {

// Shortest round-trip digits of a finite non-zero value: value = 0.digits × 10^kk (sign apart).
struct ShortestDigits {
  bool negative;
  std::string digits;
  int kk;
};

// Takes digits and exponent from the scientific form of to_chars. For 123.45 that is 1.2345e+02,
// so digits is 12345 and kk is 3, the number of digits in front of the decimal point. The caller
// must have dealt with zero, NaN and infinity.
ShortestDigits shortest_digits(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  ShortestDigits out{false, {}, 0};
  if (sci.front() == '-') {
    out.negative = true;
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  for (char c : sci.substr(0, e))
    if (c != '.') out.digits.push_back(c);
  int exp10 = 0;
  // from_chars accepts a minus but not a plus, so a plus in the exponent has to be stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  out.kk = exp10 + 1;
  return out;
}

}  // namespace

// Writes the value in full, never with an exponent; kk tells where the point goes. 0.00012 has
// digits 12 and kk -3, so three zeros follow the point. 1200 has digits 12 and kk 4, so two zeros
// are added before ".0". 12.5 has digits 125 and kk 2, so the point falls inside the digits.
std::string format_float_plain(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  const auto [negative, digits, kk] = shortest_digits(value);
  std::string out = negative ? "-" : "";
  const auto length = static_cast<int>(digits.size());
  if (kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (kk >= length) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  }
  return out;
}

// Writes the same digits as format_float_plain but turns to exponent form when the point lies far
// from them. Plain form covers kk from -4 to 16: 1e15 has kk 16 and is written out with ".0",
// while 1e16 stays 1e16. At the small end 0.00001 is plain and 0.000001 becomes 1e-6.
std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int length = static_cast<int>(digits.size());
  // For 1234.5 the digits are 12345 and exp10 is 3, so k is -1 and kk is 4, which puts four digits
  // before the point.
  const int k = exp10 - length + 1;  // value = digits × 10^k
  const int kk = length + k;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    // One digit stands before the point here, so the exponent is one less than kk: 1.5e20 has kk
    // 21.
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string quote_debug(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

// One name stands alone, two are joined with "or", and three or more follow "one of". An empty
// list gives the word "nothing", so a message built around it still reads as a sentence.
std::string one_of(std::span<const std::string_view> names) {
  auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.empty()) return "nothing";
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += tick(names[i]);
  }
  return out;
}

// Floats are written without an exponent here, whereas describe_number goes through format_float.
// So 1e20 is reported as 100000000000000000000.0 from a tree and as 1e20 from text.
std::string describe_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "unit value";
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + format_float_plain(value.get<double>()) + "`";
    case nlohmann::json::value_t::string: return "string " + quote_debug(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    // Besides objects, this also takes the library's binary and discarded kinds.
    default: return "map";
  }
}

namespace {

std::string describe_number(const Number& n) {
  switch (n.type) {
    case Number::Type::U64: return "integer `" + std::to_string(n.u) + "`";
    case Number::Type::I64: return "integer `" + std::to_string(n.i) + "`";
    case Number::Type::F64: break;
  }
  return "floating point `" + format_float(n.f) + "`";
}

constexpr bool is_ws(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Returns -1 for a character that is not a hex digit, which the string parser turns into an
// "invalid escape" error.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes cp in one to four bytes without checking it, so the caller must rule out lone surrogates
// first. U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// ------------------------------------------------------------------------------------------
// TextSource

Position TextSource::position_of(std::size_t index) const noexcept {
  Position p{1, 0};
  std::size_t line_start = 0;
  const char* data = text_.data();
  for (std::size_t i = 0; i < index; ++i) {
    if (data[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = index - line_start;
  return p;
}

// Points at the last consumed byte, so it suits errors raised after the offending byte has been
// stepped over.
JsonError TextSource::error_here(std::string message) const { return {std::move(message), position_of(pos_)}; }

// Points at the byte ahead by counting it as consumed, for errors found without moving the cursor.
// At the end of the text the position is held at the text's size.
JsonError TextSource::peek_error(std::string message) const {
  return {std::move(message), position_of(std::min(text_.size(), pos_ + 1))};
}

// Consumes whitespace first, so the reported position lies just before the next token and the
// cursor really moves.
JsonError TextSource::record_error(std::string message) {
  skip_ws();
  return error_here(std::move(message));
}

JsonError TextSource::eof_error(std::string_view what) const { return peek_error("EOF while parsing " + std::string(what)); }

void TextSource::skip_ws() noexcept {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Judges by one byte and consumes nothing but whitespace. A t gives Bool even when the word is
// misspelled; the spelling is checked when the value is read.
Kind TextSource::peek() {
  skip_ws();
  if (pos_ >= text_.size()) return Kind::End;
  switch (text_[pos_]) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default: return (is_digit(text_[pos_]) || text_[pos_] == '-') ? Kind::Number : Kind::Invalid;
  }
}

// Expects the word without its first letter, which the caller has already consumed. A wrong byte
// is stepped over before the error is made, so that error_here points at it.
JsonResult<void> TextSource::parse_ident(std::string_view rest) {
  for (char c : rest) {
    if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a value"));
    if (text_[pos_++] != c) return std::unexpected(error_here("expected ident"));
  }
  return {};
}

// Checks the JSON grammar by hand and gathers what decides the type. Unsigned integers that fit 64
// bits become U64, negative ones down to -2^63 become I64, and the other accepted numbers become
// F64. The cursor must be on a digit or a minus sign.
JsonResult<Number> TextSource::parse_number() {
  const std::size_t start = pos_;
  const std::size_t len = text_.size();
  const char* d = text_.data();
  bool negative = false;
  if (d[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= len) return std::unexpected(error_here("invalid number"));
  const char first = d[pos_];
  if (!is_digit(first)) {
    ++pos_;
    return std::unexpected(error_here("invalid number"));
  }
  std::uint64_t sig = 0;
  bool overflow = false;
  std::size_t int_digits = 0;  // significant integer digits (for range decisions)
  if (first == '0') {
    ++pos_;
    // JSON allows no leading zeros, so 012 is an error and not the number 12.
    if (pos_ < len && is_digit(d[pos_])) return std::unexpected(peek_error("invalid number"));
  } else {
    while (pos_ < len && is_digit(d[pos_])) {
      const auto digit = static_cast<std::uint64_t>(d[pos_] - '0');
      if (!overflow) {
        // Tests before multiplying, as the product itself could wrap. With sig at
        // 1844674407370955161 a digit of 5 gives exactly UINT64_MAX and is taken, while a 6 sets
        // overflow. The remaining digits are still consumed.
        if (sig > (UINT64_MAX - digit) / 10) overflow = true;
        else sig = sig * 10 + digit;
      }
      ++int_digits;
      ++pos_;
    }
  }
  // A whole number too large for 64 bits is read as a double instead of failing, so
  // 18446744073709551616 is accepted with a double's precision.
  bool is_float = overflow;
  if (pos_ < len && d[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= len || !is_digit(d[pos_])) return std::unexpected(peek_error("invalid number"));
    while (pos_ < len && is_digit(d[pos_])) ++pos_;
  }
  long exp_value = 0;
  if (pos_ < len && (d[pos_] == 'e' || d[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    bool exp_negative = false;
    if (pos_ < len && (d[pos_] == '+' || d[pos_] == '-')) {
      exp_negative = d[pos_] == '-';
      ++pos_;
    }
    if (pos_ >= len) return std::unexpected(error_here("EOF while parsing a value"));
    if (!is_digit(d[pos_])) {
      ++pos_;
      return std::unexpected(error_here("invalid number"));
    }
    while (pos_ < len && is_digit(d[pos_])) {
      // Further digits are consumed but not added once the exponent reaches 100000. That is
      // already far beyond a double's range, and it keeps exp_value below a million so it cannot
      // overflow.
      if (exp_value < 100000) exp_value = exp_value * 10 + (d[pos_] - '0');
      ++pos_;
    }
    if (exp_negative) exp_value = -exp_value;
  }
  Number n;
  if (!is_float) {
    if (!negative) {
      n.type = Number::Type::U64;
      n.u = sig;
      return n;
    }
    // Unsigned negation wraps, so 5 becomes 2^64 - 5 and the cast gives -5. Magnitudes above 2^63
    // come out positive and go on to the double below. So does -0, because only a double can keep
    // its sign.
    const auto neg = static_cast<std::int64_t>(0 - sig);
    if (neg < 0 || (sig == (1ULL << 63))) {
      n.type = Number::Type::I64;
      n.i = neg;
      return n;
    }
    n.type = Number::Type::F64;
    n.f = -static_cast<double>(sig);
    return n;
  }
  double value = 0;
  // Reads the whole token again, sign included, so the fraction and exponent are rounded together;
  // sig plays no part on this path.
  auto res = std::from_chars(d + start, d + pos_, value);
  // from_chars reports overflow and underflow with the same code and leaves value untouched, so
  // the counts gathered above are consulted. 1e999 has one integer digit and exponent 999, a
  // positive sum, and is an error. 1e-999 has a negative sum and becomes zero.
  if (res.ec == std::errc::result_out_of_range) {
    // Decide overflow from the decimal magnitude; an underflow reads as zero.
    if (static_cast<long>(int_digits) + exp_value > 0 && int_digits > 0)
      return std::unexpected(error_here("number out of range"));
    bool nonzero_int = false;
    for (std::size_t i = start; i < pos_ && d[i] != '.' && d[i] != 'e' && d[i] != 'E'; ++i)
      if (d[i] >= '1' && d[i] <= '9') nonzero_int = true;
    if (nonzero_int && exp_value >= 0) return std::unexpected(error_here("number out of range"));
    // The sign survives underflow: -1e-999 reads as -0.0.
    value = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc{} || !std::isfinite(value)) {
    return std::unexpected(error_here("number out of range"));
  }
  n.type = Number::Type::F64;
  n.f = value;
  return n;
}

// Starts after the opening quote and stops after the closing one. A string without escapes is
// returned as a view into the text, with no copy. From the first backslash on the result is built
// in scratch, and such a view holds only until scratch is used again.
JsonResult<std::string_view> TextSource::parse_string_body(std::string& scratch) {
  const char* d = text_.data();
  const std::size_t len = text_.size();
  const std::size_t start = pos_;
  bool escaped = false;
  for (;;) {
    // Fast scan over plain ASCII.
    const std::size_t run = pos_;
    while (pos_ < len) {
      const auto c = static_cast<unsigned char>(d[pos_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    // Until an escape turns up, the text itself serves as the result and nothing needs copying.
    if (escaped) scratch.append(d + run, pos_ - run);
    if (pos_ >= len) return std::unexpected(error_here("EOF while parsing a string"));
    const auto c = static_cast<unsigned char>(d[pos_]);
    if (c == '"') {
      ++pos_;
      if (!escaped) return std::string_view(d + start, pos_ - 1 - start);
      return std::string_view(scratch);
    }
    if (c >= 0x80) {
      // Reading is stricter than writing: append_json_string replaces malformed UTF-8, while here
      // it fails the whole string.
      const Utf8Step step = decode_utf8(text_, pos_);
      const std::size_t n = step.valid ? step.length : 0;
      if (n == 0) {
        ++pos_;
        return std::unexpected(error_here("invalid unicode code point"));
      }
      if (escaped) scratch.append(d + pos_, n);
      pos_ += n;
      continue;
    }
    if (c < 0x20) {
      ++pos_;
      return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // Backslash.
    if (!escaped) {
      escaped = true;
      // Carries over everything since the opening quote. Using assign also drops what an earlier
      // string left in scratch.
      scratch.assign(d + start, pos_ - start);
    }
    ++pos_;
    if (pos_ >= len) return std::unexpected(error_here("EOF while parsing a string"));
    const char e = d[pos_++];
    switch (e) {
      case '"': scratch.push_back('"'); break;
      case '\\': scratch.push_back('\\'); break;
      case '/': scratch.push_back('/'); break;
      case 'b': scratch.push_back('\b'); break;
      case 'f': scratch.push_back('\f'); break;
      case 'n': scratch.push_back('\n'); break;
      case 'r': scratch.push_back('\r'); break;
      case 't': scratch.push_back('\t'); break;
      case 'u': {
        // Reads exactly four hex digits as one 16-bit unit. It moves the shared cursor, so a
        // second call carries on where the first one stopped.
        auto hex4 = [&]() -> JsonResult<std::uint32_t> {
          std::uint32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            if (pos_ >= len) return std::unexpected(error_here("EOF while parsing a string"));
            const int h = hex_value(d[pos_++]);
            if (h < 0) return std::unexpected(error_here("invalid escape"));
            v = (v << 4) | static_cast<std::uint32_t>(h);
          }
          return v;
        };
        auto cp = hex4();
        if (!cp) return std::unexpected(std::move(cp.error()));
        std::uint32_t code = *cp;
        // A low surrogate is valid only as the second half of a pair, so it cannot come first.
        if (code >= 0xDC00 && code <= 0xDFFF)
          return std::unexpected(error_here("lone leading surrogate in hex escape"));
        if (code >= 0xD800 && code <= 0xDBFF) {
          if (pos_ + 1 >= len || d[pos_] != '\\' || d[pos_ + 1] != 'u') {
            if (pos_ >= len) return std::unexpected(error_here("EOF while parsing a string"));
            return std::unexpected(error_here("unexpected end of hex escape"));
          }
          pos_ += 2;
          auto low = hex4();
          if (!low) return std::unexpected(std::move(low.error()));
          if (*low < 0xDC00 || *low > 0xDFFF) return std::unexpected(error_here("lone leading surrogate in hex escape"));
          code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(scratch, code);
        break;
      }
      default: return std::unexpected(error_here("invalid escape"));
    }
  }
}

// Takes one level from the depth budget when a container begins, and fails as the budget reaches
// zero: a budget of 3 admits two nested containers and refuses the third. capture_value calls
// itself for each level, so this also bounds its use of the stack.
JsonResult<void> TextSource::enter() {
  if (--remaining_depth_ == 0) return std::unexpected(peek_error("recursion limit exceeded"));
  return {};
}

// Consumes a scalar so that the message can quote it. If the scalar is itself malformed, its
// syntax error is returned instead of the type error. Arrays and objects are only named, with the
// cursor left before the bracket.
JsonError TextSource::invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case Kind::End: return eof_error("a value");
    case Kind::Invalid: return peek_error("expected value");
    case Kind::Null: {
      ++pos_;
      if (auto r = parse_ident("ull"); !r) return std::move(r.error());
      found = "null";
      break;
    }
    case Kind::Bool: {
      const bool t = text_[pos_++] == 't';
      if (auto r = parse_ident(t ? "rue" : "alse"); !r) return std::move(r.error());
      found = t ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Kind::Number: {
      auto n = parse_number();
      if (!n) return std::move(n.error());
      found = describe_number(*n);
      break;
    }
    case Kind::String: {
      ++pos_;
      auto s = parse_string_body(scratch_);
      if (!s) return std::move(s.error());
      found = "string " + quote_debug(*s);
      break;
    }
    case Kind::Array: found = "sequence"; break;
    case Kind::Object: found = "map"; break;
  }
  return error_here("invalid type: " + found + ", expected " + std::string(expected));
}

JsonResult<void> TextSource::read_null(std::string_view expected) {
  if (peek() != Kind::Null) return std::unexpected(invalid_type(expected));
  // peek has already seen the n, so only the rest of the word is left to check.
  ++pos_;
  return parse_ident("ull");
}

JsonResult<bool> TextSource::read_bool(std::string_view expected) {
  if (peek() != Kind::Bool) return std::unexpected(invalid_type(expected));
  const bool t = text_[pos_++] == 't';
  if (auto r = parse_ident(t ? "rue" : "alse"); !r) return std::unexpected(std::move(r.error()));
  return t;
}

JsonResult<Number> TextSource::read_number(std::string_view expected) {
  if (peek() != Kind::Number) return std::unexpected(invalid_type(expected));
  return parse_number();
}

JsonResult<std::string> TextSource::read_string(std::string_view expected) {
  if (peek() != Kind::String) return std::unexpected(invalid_type(expected));
  ++pos_;
  auto s = parse_string_body(scratch_);
  if (!s) return std::unexpected(std::move(s.error()));
  // Copied because the view may lie in scratch_, which the next string read overwrites.
  return std::string(*s);
}

JsonResult<void> TextSource::begin_array(std::string_view expected) {
  if (peek() != Kind::Array) return std::unexpected(invalid_type(expected));
  if (auto e = enter(); !e) return e;
  ++pos_;
  skip_ws();
  // An empty array is recognised here so that array_next can tell first from later elements
  // by the byte ahead alone.
  return {};
}

// Returns true with the cursor before an element, or false once the closing bracket is consumed.
// No flag marks the first element: the method looks back over whitespace, and an opening bracket
// there means nothing has been read yet. This cannot be confused with a finished element, since no
// JSON value ends in an opening bracket.
JsonResult<bool> TextSource::array_next() {
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(eof_error("a list"));
  const char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    return false;
  }
  // After '[' (possibly with whitespace) the element starts at once; later ones follow a comma.
  std::size_t back = pos_;
  while (back > 0 && is_ws(text_[back - 1])) --back;
  // The byte ahead is not judged here. In "[,1]" the comma is rejected when the caller tries to
  // read the element.
  if (back > 0 && text_[back - 1] == '[') return true;
  if (c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
  ++pos_;
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(eof_error("a value"));
  // A bracket straight after a comma has to be caught here, as the next call would take it for a
  // normal end.
  if (text_[pos_] == ']') return std::unexpected(peek_error("trailing comma"));
  return true;
}

JsonResult<void> TextSource::begin_object(std::string_view expected) {
  if (peek() != Kind::Object) return std::unexpected(invalid_type(expected));
  if (auto e = enter(); !e) return e;
  ++pos_;
  return {};
}

// An empty optional means the closing brace was consumed, while the key "" is a present optional
// with an empty view. The key may lie in scratch_, so it must be used or copied before another
// string is read.
JsonResult<std::optional<std::string_view>> TextSource::object_next_key() {
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(eof_error("an object"));
  char c = text_[pos_];
  if (c == '}') {
    ++pos_;
    return std::optional<std::string_view>{};
  }
  std::size_t back = pos_;
  while (back > 0 && is_ws(text_[back - 1])) --back;
  // The same look-back as in array_next: a brace behind the cursor marks the first member, which
  // has no comma before it.
  const bool first = back > 0 && text_[back - 1] == '{';
  if (!first) {
    if (c != ',') return std::unexpected(peek_error("expected `,` or `}`"));
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) return std::unexpected(eof_error("a value"));
    c = text_[pos_];
    if (c == '}') return std::unexpected(peek_error("trailing comma"));
  }
  if (c != '"') return std::unexpected(peek_error("key must be a string"));
  ++pos_;
  auto key = parse_string_body(scratch_);
  if (!key) return std::unexpected(std::move(key.error()));
  return std::optional<std::string_view>{*key};
}

JsonResult<void> TextSource::object_colon() {
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(eof_error("an object"));
  if (text_[pos_] != ':') return std::unexpected(peek_error("expected `:`"));
  ++pos_;
  return {};
}

// Consumes the brace only if it is next. Otherwise just whitespace is skipped and the caller
// judges what follows, so there is no error to return.
bool TextSource::object_end() noexcept {
  skip_ws();
  if (pos_ < text_.size() && text_[pos_] == '}') {
    ++pos_;
    return true;
  }
  return false;
}

// Discards one value but still checks its grammar, so malformed content fails even where nobody
// wants the data. The outer loop reads a value; the inner one then closes containers or moves past
// a comma to the next value. It does not call enter, so the depth budget is not spent.
JsonResult<void> TextSource::skip_value() {
  // Iterative, so skipped values may nest at any depth without touching the stack.
  std::vector<char> open;
  const std::size_t len = text_.size();
  for (;;) {
    skip_ws();
    if (pos_ >= len) return std::unexpected(eof_error("a value"));
    const char c = text_[pos_];
    // Turns false only when a non-empty container has just been opened: its first value comes
    // next, so there is nothing to close yet.
    bool value_done = true;
    switch (c) {
      case 'n': ++pos_; if (auto r = parse_ident("ull"); !r) return r; break;
      case 't': ++pos_; if (auto r = parse_ident("rue"); !r) return r; break;
      case 'f': ++pos_; if (auto r = parse_ident("alse"); !r) return r; break;
      case '"': {
        ++pos_;
        if (auto s = parse_string_body(scratch_); !s) return std::unexpected(std::move(s.error()));
        break;
      }
      case '[':
        ++pos_;
        skip_ws();
        if (pos_ >= len) return std::unexpected(eof_error("a list"));
        if (text_[pos_] == ']') {
          ++pos_;
        } else {
          open.push_back('[');
          value_done = false;
        }
        break;
      case '{':
        ++pos_;
        skip_ws();
        if (pos_ >= len) return std::unexpected(eof_error("an object"));
        if (text_[pos_] == '}') {
          ++pos_;
        } else {
          // Key and colon are taken together with the brace, so that the outer loop only ever
          // stands before a value.
          if (text_[pos_] != '"') return std::unexpected(peek_error("key must be a string"));
          ++pos_;
          if (auto s = parse_string_body(scratch_); !s) return std::unexpected(std::move(s.error()));
          if (auto r = object_colon(); !r) return r;
          open.push_back('{');
          value_done = false;
        }
        break;
      default:
        if (is_digit(c) || c == '-') {
          if (auto n = parse_number(); !n) return std::unexpected(std::move(n.error()));
        } else {
          return std::unexpected(peek_error("expected value"));
        }
    }
    if (!value_done) continue;
    // Close finished containers; stop at the next value to read.
    for (;;) {
      // With no container open, the value that was asked for is complete.
      if (open.empty()) return {};
      skip_ws();
      const bool list = open.back() == '[';
      if (pos_ >= len) return std::unexpected(eof_error(list ? "a list" : "an object"));
      const char d = text_[pos_];
      if (d == (list ? ']' : '}')) {
        ++pos_;
        open.pop_back();
        // Goes round again because the enclosing container may end here too, as in [[1]].
        continue;
      }
      if (d != ',') return std::unexpected(peek_error(list ? "expected `,` or `]`" : "expected `,` or `}`"));
      ++pos_;
      skip_ws();
      if (pos_ >= len) return std::unexpected(eof_error("a value"));
      if (text_[pos_] == (list ? ']' : '}')) return std::unexpected(peek_error("trailing comma"));
      // After a comma an object needs another key and colon before the next value; a list does
      // not.
      if (!list) {
        if (text_[pos_] != '"') return std::unexpected(peek_error("key must be a string"));
        ++pos_;
        if (auto s = parse_string_body(scratch_); !s) return std::unexpected(std::move(s.error()));
        if (auto r = object_colon(); !r) return r;
      }
      break;
    }
  }
}

// Builds a tree from the value ahead, calling itself for elements and members. The depth is
// checked in begin_array and begin_object before each deeper call.
JsonResult<nlohmann::json> TextSource::capture_value() {
  switch (peek()) {
    case Kind::End: return std::unexpected(eof_error("a value"));
    case Kind::Invalid: return std::unexpected(peek_error("expected value"));
    case Kind::Null: {
      // The kind has just been matched, so the expected text passed here does not reach an error
      // message. The same holds for the other reads below.
      if (auto r = read_null(""); !r) return std::unexpected(std::move(r.error()));
      return nlohmann::json(nullptr);
    }
    case Kind::Bool: {
      auto b = read_bool("");
      if (!b) return std::unexpected(std::move(b.error()));
      return nlohmann::json(*b);
    }
    case Kind::Number: {
      auto n = parse_number();
      if (!n) return std::unexpected(std::move(n.error()));
      switch (n->type) {
        case Number::Type::U64: return nlohmann::json(n->u);
        case Number::Type::I64: return nlohmann::json(n->i);
        case Number::Type::F64: return nlohmann::json(n->f);
      }
      return nlohmann::json(n->f);
    }
    case Kind::String: {
      auto s = read_string("");
      if (!s) return std::unexpected(std::move(s.error()));
      return nlohmann::json(std::move(*s));
    }
    case Kind::Array: {
      if (auto b = begin_array(""); !b) return std::unexpected(std::move(b.error()));
      nlohmann::json arr = nlohmann::json::array();
      for (;;) {
        auto more = array_next();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto v = capture_value();
        if (!v) return v;
        arr.push_back(std::move(*v));
      }
      end_container();
      return arr;
    }
    case Kind::Object: {
      if (auto b = begin_object(""); !b) return std::unexpected(std::move(b.error()));
      nlohmann::json obj = nlohmann::json::object();
      for (;;) {
        auto key = object_next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        // The key view may lie in scratch_, which reading the member's value can overwrite, so the
        // copy has to be made first.
        std::string k(**key);
        if (auto c = object_colon(); !c) return std::unexpected(std::move(c.error()));
        auto v = capture_value();
        if (!v) return v;
        // A repeated key replaces the earlier value: {"a":1,"a":2} ends up with 2.
        obj[std::move(k)] = std::move(*v);
      }
      end_container();
      return obj;
    }
  }
  return std::unexpected(peek_error("expected value"));
}

// Readers stop right behind the top-level value, so without this call text such as "1 x" would
// pass as 1. Only whitespace may remain.
JsonResult<void> TextSource::finish() {
  skip_ws();
  if (pos_ < text_.size()) return std::unexpected(peek_error("trailing characters"));
  return {};
}

// ------------------------------------------------------------------------------------------
// ValueSource

Kind ValueSource::peek() {
  // pending_ is the value due to be read. Stepping through a container sets it and reading a value
  // clears it, so null means that nothing is left at this point.
  const nlohmann::json* v = pending_;
  if (!v) return Kind::End;
  switch (v->type()) {
    case nlohmann::json::value_t::null: return Kind::Null;
    case nlohmann::json::value_t::boolean: return Kind::Bool;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return Kind::Number;
    case nlohmann::json::value_t::string: return Kind::String;
    case nlohmann::json::value_t::array: return Kind::Array;
    case nlohmann::json::value_t::object: return Kind::Object;
    default: return Kind::Invalid;
  }
}

JsonError ValueSource::invalid_type(std::string_view expected) {
  // The description has to be made before pending_ is cleared. The rejected value counts as
  // consumed, whatever its kind.
  std::string found = pending_ ? describe_value(*pending_) : "nothing";
  pending_ = nullptr;
  return error_here("invalid type: " + found + ", expected " + std::string(expected));
}

JsonResult<void> ValueSource::read_null(std::string_view expected) {
  if (peek() != Kind::Null) return std::unexpected(invalid_type(expected));
  pending_ = nullptr;
  return {};
}

JsonResult<bool> ValueSource::read_bool(std::string_view expected) {
  if (peek() != Kind::Bool) return std::unexpected(invalid_type(expected));
  const bool b = pending_->get<bool>();
  pending_ = nullptr;
  return b;
}

JsonResult<Number> ValueSource::read_number(std::string_view expected) {
  if (peek() != Kind::Number) return std::unexpected(invalid_type(expected));
  const nlohmann::json& v = *pending_;
  Number n;
  // is_number_integer is also true for unsigned values, so the unsigned test must come first.
  if (v.is_number_unsigned()) {
    n.type = Number::Type::U64;
    n.u = v.get<std::uint64_t>();
  } else if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    // A tree built in code can hold 5 as a signed number. Turning it into U64 gives the same type
    // as TextSource does for 5, so a reader need not care which source it has.
    if (i >= 0) {
      n.type = Number::Type::U64;
      n.u = static_cast<std::uint64_t>(i);
    } else {
      n.type = Number::Type::I64;
      n.i = i;
    }
  } else {
    n.type = Number::Type::F64;
    n.f = v.get<double>();
  }
  pending_ = nullptr;
  return n;
}

JsonResult<std::string> ValueSource::read_string(std::string_view expected) {
  if (peek() != Kind::String) return std::unexpected(invalid_type(expected));
  std::string s = pending_->get<std::string>();
  pending_ = nullptr;
  return s;
}

JsonResult<void> ValueSource::begin_array(std::string_view expected) {
  if (peek() != Kind::Array) return std::unexpected(invalid_type(expected));
  // The frame points into the caller's tree, which must therefore stay alive and unchanged while
  // it is read.
  stack_.push_back({pending_, 0, {}});
  pending_ = nullptr;
  return {};
}

JsonResult<bool> ValueSource::array_next() {
  // Needs the frame pushed by begin_array. Returning false removes that frame, so a further call
  // would act on the enclosing container.
  Frame& f = stack_.back();
  if (f.index < f.container->size()) {
    pending_ = &(*f.container)[f.index++];
    return true;
  }
  stack_.pop_back();
  return false;
}

JsonResult<void> ValueSource::begin_object(std::string_view expected) {
  if (peek() != Kind::Object) return std::unexpected(invalid_type(expected));
  stack_.push_back({pending_, 0, pending_->cbegin()});
  pending_ = nullptr;
  return {};
}

JsonResult<std::optional<std::string_view>> ValueSource::object_next_key() {
  Frame& f = stack_.back();
  if (f.member != f.container->cend()) {
    // This key lives in the tree, so unlike a key from TextSource it stays valid while the
    // member's value is read.
    const std::string& key = f.member.key();
    pending_ = &f.member.value();
    // The iterator moves on only after pending_ has been set from it. Members come in the order of
    // the tree's map, which nlohmann::json sorts by key, and not in the order of the source text.
    ++f.member;
    return std::optional<std::string_view>{key};
  }
  stack_.pop_back();
  return std::optional<std::string_view>{};
}

JsonResult<void> ValueSource::skip_value() {
  // The container was never entered, so dropping the pointer skips the whole subtree with no frame
  // to remove.
  pending_ = nullptr;
  return {};
}

JsonResult<nlohmann::json> ValueSource::capture_value() {
  if (!pending_) return std::unexpected(error_here("EOF while parsing a value"));
  // A deep copy, so the result does not depend on the tree being read.
  nlohmann::json copy = *pending_;
  pending_ = nullptr;
  return copy;
}

// Accepts exactly one value with nothing but whitespace around it. A value that was read well is
// still thrown away if other text follows it.
JsonResult<nlohmann::json> parse_value(std::string_view text, int depth_limit) {
  TextSource s(text, depth_limit);
  auto v = s.capture_value();
  if (!v) return v;
  if (auto f = s.finish(); !f) return std::unexpected(std::move(f.error()));
  return v;
}

}  // namespace kvr_core::json
