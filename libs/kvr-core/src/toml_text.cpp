/*
 * Writes text as a TOML string, choosing the quoting by content. The Basic form stays on one line
 * with everything escaped. Otherwise text with backslashes becomes a literal string where that is
 * possible, and the rest a basic string that spans lines if it holds a line feed.
 */
#include "kvr/core/toml_text.hpp"

namespace kvr_core {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Literal strings keep backslashes readable (Windows-style paths); they cannot hold most
// control characters, three quotes in a row or a trailing quote.
bool literal_fits(std::string_view t) {
  // Without a backslash a literal string would gain nothing, so the basic form is used.
  if (t.find('\\') == std::string_view::npos) return false;
  for (unsigned char c : t)
    if (is_control(c) && c != '\t' && c != '\n') return false;
  if (t.find("'''") != std::string_view::npos) return false;
  return t.empty() || t.back() != '\'';
}

void append_basic_body(std::string_view t, bool keep_line_feeds, std::string& out) {
  for (unsigned char c : t) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '\n':
        if (keep_line_feeds) out += '\n';  // only inside the multi-line form
        else out += "\\n";
        break;
      default:
        if (is_control(c)) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

}  // namespace

void append_toml_string(std::string& out, std::string_view t, TomlStrings form) {
  if (form == TomlStrings::Basic) {
    out += '"';
    append_basic_body(t, false, out);
    out += '"';
    return;
  }
  const bool multi_line = t.find('\n') != std::string_view::npos;
  if (literal_fits(t)) {
    // TOML drops a line feed right after the opening quotes, so the one added here does not become
    // part of the value.
    if (multi_line) out.append("'''\n").append(t).append("'''");
    else if (t.find('\'') != std::string_view::npos) out.append("'''").append(t).append("'''");
    else out.append("'").append(t).append("'");
    return;
  }
  out += multi_line ? "\"\"\"\n" : "\"";
  append_basic_body(t, multi_line, out);
  out += multi_line ? "\"\"\"" : "\"";
}

std::string toml_string(std::string_view text) {
  std::string out;
  append_toml_string(out, text, TomlStrings::Readable);
  return out;
}

}  // namespace kvr_core
