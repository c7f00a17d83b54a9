#include "kvr/core/instance_settings.hpp"

#include <cstdio>
#include <limits>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "kvr/core/text.hpp"

namespace kvr_core {
namespace {

using ReadResult = std::expected<void, std::string>;

std::string_view type_name(const toml::node& node) noexcept {
  switch (node.type()) {
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    default: return "nothing";
  }
}

std::string mismatch(std::string_view key, const toml::node& node, std::string_view expected) {
  const auto where = node.source().begin;
  return fmt::format("invalid type: {} for `{}`, expected {} at line {} column {}", type_name(node), key, expected,
                     where.line, where.column);
}

std::string out_of_range(std::string_view key, const toml::node& node, std::int64_t value, std::string_view expected) {
  const auto where = node.source().begin;
  return fmt::format("invalid value: integer `{}` for `{}`, expected {} at line {} column {}", value, key, expected,
                     where.line, where.column);
}

ReadResult read_bool(std::string_view key, const toml::node& node, std::optional<bool>& out) {
  const auto* v = node.as_boolean();
  if (!v) return std::unexpected(mismatch(key, node, "a boolean"));
  out = v->get();
  return {};
}

ReadResult read_string(std::string_view key, const toml::node& node, std::optional<std::string>& out) {
  const auto* v = node.as_string();
  if (!v) return std::unexpected(mismatch(key, node, "a string"));
  out = v->get();
  return {};
}

template <class U>
ReadResult read_unsigned(std::string_view key, const toml::node& node, std::optional<U>& out, std::string_view expected) {
  const auto* v = node.as_integer();
  if (!v) return std::unexpected(mismatch(key, node, expected));
  const std::int64_t value = v->get();
  if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<U>::max())
    return std::unexpected(out_of_range(key, node, value, expected));
  out = static_cast<U>(value);
  return {};
}

template <class E, std::size_t N>
ReadResult read_enum(std::string_view key, const toml::node& node, std::optional<E>& out,
                     const std::pair<std::string_view, E> (&names)[N]) {
  const auto* v = node.as_string();
  std::string expected = "one of";
  for (std::size_t i = 0; i < N; ++i) expected += fmt::format("{} `{}`", i == 0 ? "" : ",", names[i].first);
  if (!v) return std::unexpected(mismatch(key, node, expected));
  for (const auto& [name, value] : names) {
    if (v->get() == name) {
      out = value;
      return {};
    }
  }
  const auto where = node.source().begin;
  return std::unexpected(fmt::format("unknown variant `{}` for `{}`, expected {} at line {} column {}", v->get(), key,
                                     expected, where.line, where.column));
}

constexpr std::pair<std::string_view, MemoryMode> kMemoryModes[] = {{"auto", MemoryMode::Auto},
                                                                    {"custom", MemoryMode::Custom}};
constexpr std::pair<std::string_view, IsolationSource> kSources[] = {
    {"user", IsolationSource::User}, {"auto", IsolationSource::Auto}, {"policy", IsolationSource::Policy}};

constexpr std::string_view kU32 = "an unsigned 32-bit integer";
constexpr std::string_view kU64 = "an unsigned 64-bit integer";

ReadResult read_launch(const toml::node& node, LaunchOverride& out) {
  const auto* table = node.as_table();
  if (!table) return std::unexpected(mismatch("launch", node, "a table"));
  for (const auto& [k, v] : *table) {
    const std::string_view key = k.str();
    ReadResult r;
    if (key == "memoryMode") r = read_enum(key, v, out.memory_mode, kMemoryModes);
    else if (key == "memoryMb") r = read_unsigned(key, v, out.memory_mb, kU32);
    else if (key == "javaPath") r = read_string(key, v, out.java_path);
    else if (key == "jvmArgs") r = read_string(key, v, out.jvm_args);
    else if (key == "gameArgs") r = read_string(key, v, out.game_args);
    else if (key == "windowWidth") r = read_unsigned(key, v, out.window_width, kU32);
    else if (key == "windowHeight") r = read_unsigned(key, v, out.window_height, kU32);
    else if (key == "fullscreen") r = read_bool(key, v, out.fullscreen);
    else if (key == "language") r = read_string(key, v, out.language);
    else if (key == "preLaunchCommand") r = read_string(key, v, out.pre_launch_command);
    else if (key == "waitCommand") r = read_bool(key, v, out.wait_command);
    if (!r) return r;
  }
  return {};
}

// TOML basic string: quotes, backslashes and control characters escaped; the text must be UTF-8.
std::expected<void, std::string> append_string(std::string& out, std::string_view key, std::string_view text) {
  if (!is_valid_utf8(text)) return std::unexpected(fmt::format("`{}` is not valid UTF-8 text", key));
  out += '"';
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (b < 0x20 || b == 0x7F) out += fmt::format("\\u{:04X}", b);
        else out += ch;
    }
  }
  out += '"';
  return {};
}

struct Writer {
  std::string out;
  std::string fault;

  void boolean(std::string_view key, const std::optional<bool>& v) {
    if (v) out += fmt::format("{} = {}\n", key, *v ? "true" : "false");
  }
  void number(std::string_view key, const std::optional<std::uint64_t>& v) {
    if (!v) return;
    if (*v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      if (fault.empty()) fault = fmt::format("`{}` = {} does not fit a TOML integer", key, *v);
      return;
    }
    out += fmt::format("{} = {}\n", key, *v);
  }
  void text(std::string_view key, const std::optional<std::string>& v) {
    if (!v) return;
    out += key;
    out += " = ";
    if (auto r = append_string(out, key, *v); !r && fault.empty()) fault = r.error();
    out += '\n';
  }
  void name(std::string_view key, std::optional<std::string_view> v) {
    if (v) out += fmt::format("{} = \"{}\"\n", key, *v);
  }
};

std::optional<std::uint64_t> widen(const std::optional<std::uint32_t>& v) {
  return v ? std::optional<std::uint64_t>(*v) : std::nullopt;
}

}  // namespace

std::string_view isolation_source_name(IsolationSource source) noexcept {
  switch (source) {
    case IsolationSource::User: return "user";
    case IsolationSource::Auto: return "auto";
    case IsolationSource::Policy: return "policy";
  }
  return "policy";
}

bool launch_override_is_empty(const LaunchOverride& launch) noexcept { return launch == LaunchOverride{}; }

bool instance_settings_is_empty(const InstanceSettings& s) noexcept {
  return !s.isolate && !s.source && !s.description && !s.favorite && !s.last_played_ms && !s.game_version &&
         (!s.launch || launch_override_is_empty(*s.launch));
}

std::expected<InstanceSettings, std::string> instance_settings_from_toml(std::string_view text) {
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto where = e.source().begin;
    return std::unexpected(fmt::format("{} at line {} column {}", e.description(), where.line, where.column));
  }
  InstanceSettings out;
  for (const auto& [k, v] : table) {
    const std::string_view key = k.str();
    ReadResult r;
    if (key == "isolate") r = read_bool(key, v, out.isolate);
    else if (key == "source") r = read_enum(key, v, out.source, kSources);
    else if (key == "description") r = read_string(key, v, out.description);
    else if (key == "favorite") r = read_bool(key, v, out.favorite);
    else if (key == "lastPlayedMs") r = read_unsigned(key, v, out.last_played_ms, kU64);
    else if (key == "gameVersion") r = read_string(key, v, out.game_version);
    else if (key == "launch") {
      LaunchOverride launch;
      r = read_launch(v, launch);
      if (r) out.launch = std::move(launch);
    }
    if (!r) return std::unexpected(std::move(r.error()));
  }
  return out;
}

std::expected<std::string, std::string> instance_settings_to_toml(const InstanceSettings& s) {
  Writer w;
  w.boolean("isolate", s.isolate);
  if (s.source) w.name("source", isolation_source_name(*s.source));
  w.text("description", s.description);
  w.boolean("favorite", s.favorite);
  w.number("lastPlayedMs", s.last_played_ms);
  w.text("gameVersion", s.game_version);
  if (s.launch && !launch_override_is_empty(*s.launch)) {
    const LaunchOverride& l = *s.launch;
    if (!w.out.empty()) w.out += '\n';
    w.out += "[launch]\n";
    if (l.memory_mode) w.name("memoryMode", *l.memory_mode == MemoryMode::Custom ? "custom" : "auto");
    w.number("memoryMb", widen(l.memory_mb));
    w.text("javaPath", l.java_path);
    w.text("jvmArgs", l.jvm_args);
    w.text("gameArgs", l.game_args);
    w.number("windowWidth", widen(l.window_width));
    w.number("windowHeight", widen(l.window_height));
    w.boolean("fullscreen", l.fullscreen);
    w.text("language", l.language);
    w.text("preLaunchCommand", l.pre_launch_command);
    w.boolean("waitCommand", l.wait_command);
  }
  if (!w.fault.empty()) return std::unexpected(std::move(w.fault));
  return std::move(w.out);
}

}  // namespace kvr_core
