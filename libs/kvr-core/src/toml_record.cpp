/*
 * Supports reading and writing records as TOML. The reading side parses text, lists a table's
 * entries in the order they were written, and words errors with the key and, where known, the line
 * and column. The writing side builds the document as text in one buffer per Writer; a nested
 * table is filled in its own Writer and then appended under its header. A value that cannot be
 * represented does not stop the writing: the first such fault is recorded and output goes on.
 */
#include "kvr/core/toml_record.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kvr/core/text.hpp"

namespace kvr_core::toml_record {

namespace {

std::string at(const toml::node& node) {
  const auto& b = node.source().begin;
  if (b.line == 0) return {};
  return " at line " + std::to_string(b.line) + " column " + std::to_string(b.column);
}

}  // namespace

std::unexpected<std::string> fail(const toml::node& node, std::string_view key, std::string_view message) {
  return std::unexpected(std::string(message) + " for key `" + std::string(key) + "`" + at(node));
}

std::string describe(const toml::node& n) {
  if (auto v = n.as_string()) return json::describe_value(nlohmann::json(v->get()));
  if (auto v = n.as_integer()) return "integer `" + std::to_string(v->get()) + "`";
  if (auto v = n.as_floating_point()) return json::describe_value(nlohmann::json(v->get()));
  if (auto v = n.as_boolean()) return v->get() ? "boolean `true`" : "boolean `false`";
  if (n.is_table()) return "map";
  if (n.is_array()) return "sequence";
  // Reached by the date, time and date-time nodes, the kinds left after the tests above.
  return "datetime";
}

std::unexpected<std::string> wrong_type(const toml::node& n, std::string_view key, std::string_view expected) {
  return fail(n, key, "invalid type: " + describe(n) + ", expected " + std::string(expected));
}

std::string join(std::string_view path, std::string_view key) {
  return path.empty() ? std::string(key) : std::string(path) + "." + std::string(key);
}

// A toml::table iterates by sorted key, so the written order is recovered from the source
// positions. Keys without a position all compare equal, and the stable sort leaves them in table
// order. The result points into `t`, which must outlive it and stay unmodified.
std::vector<std::pair<std::string_view, const toml::node*>> in_text_order(const toml::table& t) {
  std::vector<std::tuple<toml::source_position, std::string_view, const toml::node*>> entries;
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

// ---------------------------------------------------------------------------------------------
// Writer

void Writer::key(std::string_view k) {
  out_ += k;
  out_ += " = ";
}

void Writer::fail(std::string message) {
  // Later faults are dropped, so the message names the first thing that went wrong.
  if (!fault_) fault_ = std::move(message);
}

void Writer::text(std::string_view k, std::string_view value) {
  if (!is_valid_utf8(value)) fail("`" + std::string(k) + "` is not valid UTF-8 text");
  key(k);
  append_toml_string(out_, value, layout_.strings);
  out_ += '\n';
}

void Writer::path(std::string_view k, const std::filesystem::path& value) {
  if (!is_valid_utf8(value.native())) fail("path contains invalid UTF-8 characters");
  key(k);
  append_toml_string(out_, value.native(), layout_.strings);
  out_ += '\n';
}

void Writer::unsigned_number(std::string_view k, std::uint64_t value) {
  // TOML integers are signed 64-bit.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) fail("out-of-range value for u64 type");
  key(k);
  out_ += std::to_string(value);
  out_ += '\n';
}

void Writer::signed_number(std::string_view k, std::int64_t value) {
  key(k);
  out_ += std::to_string(value);
  out_ += '\n';
}

void Writer::floating(std::string_view k, double value) {
  key(k);
  // JSON has no spelling for NaN or infinity, but TOML does, so these are written here and finite
  // values go to the JSON formatter.
  if (std::isnan(value)) out_ += "nan";
  else if (std::isinf(value)) out_ += value < 0 ? "-inf" : "inf";
  else json::append_json_double(out_, value);
  out_ += '\n';
}

void Writer::boolean(std::string_view k, bool value) {
  key(k);
  out_ += value ? "true" : "false";
  out_ += '\n';
}

void Writer::text_list(std::string_view k, const std::vector<std::string>& items) {
  for (const auto& item : items)
    if (!is_valid_utf8(item)) fail("`" + std::string(k) + "` is not valid UTF-8 text");
  key(k);
  // Lists of zero or one item stay on one line in either layout. With the other layout, two items
  // take four lines: the brackets and one indented line for each item.
  if (items.size() < 2 || layout_.arrays == TomlArrayLayout::SingleLine) {
    out_ += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out_ += ", ";
      append_toml_string(out_, items[i], layout_.strings);
    }
    out_ += "]\n";
    return;
  }
  out_ += "[\n";
  for (const auto& item : items) {
    out_ += "    ";
    append_toml_string(out_, item, layout_.strings);
    // TOML allows a comma after the last array element, so the last line needs no special case.
    out_ += ",\n";
  }
  out_ += "]\n";
}

// In TOML, keys after a header belong to that table, so the parent's own plain keys must be
// written before this is called. `path` goes in as given and has to be a full, valid header name,
// for instance one built with join().
void Writer::table(std::string_view path, const Writer& body, bool keep_when_empty) {
  if (body.out_.empty() && !keep_when_empty) return;
  // The blank line separates this header from earlier text, whether in this buffer or, when
  // preceded_ is set, outside it.
  if (!out_.empty() || preceded_) out_ += '\n';
  out_ += '[';
  out_ += path;
  out_ += "]\n";
  out_ += body.out_;
}

// Unlike table(), this writes the header even for an empty body, since each [[path]] header is
// itself one element of the array.
void Writer::table_list_entry(std::string_view path, const Writer& body) {
  if (!out_.empty() || preceded_) out_ += '\n';
  out_ += "[[";
  out_ += path;
  out_ += "]]\n";
  out_ += body.out_;
}

}  // namespace kvr_core::toml_record
