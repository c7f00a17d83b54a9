/*
 * Writes a Config as TOML text with a fixed order of sections and keys. write_config_toml first
 * refuses values that TOML cannot carry, then sends each field through Writer, which appends `key
 * = value` lines to a local buffer; toml_string chooses the quoting. The buffer reaches the
 * caller's string only at the end, so an error leaves that string untouched.
 */
#include <cstdio>
#include <limits>

#include "kvr/core/text.hpp"
#include "kvr/core/config_toml.hpp"

namespace kvr_core {

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Literal strings keep backslashes readable (Windows-style paths); they cannot hold most
// control characters, three quotes in a row or a trailing quote.
bool literal_fits(std::string_view t) {
  // Without a backslash the basic form reads just as well, so literals are kept for texts that
  // would otherwise need doubled backslashes.
  if (t.find('\\') == std::string_view::npos) return false;
  for (unsigned char c : t)
    if (is_control(c) && c != '\t' && c != '\n') return false;
  if (t.find("'''") != std::string_view::npos) return false;
  return t.empty() || t.back() != '\'';
}

// Adds the text without its surrounding quotes. Newlines stay raw, so the caller must use the
// triple-quoted form when there is one. Each double quote is escaped, which keeps a run of three
// from closing that form early. Bytes from 0x80 up pass through, leaving UTF-8 sequences whole.
void append_basic_body(std::string_view t, std::string& out) {
  for (unsigned char c : t) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += '\n'; break;  // only inside the multi-line form
      default:
        if (is_control(c)) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

// Holds a reference to the output string, which has to outlive the writer. Names and keys are
// written without quoting, so they must be valid bare keys, with dots only in table names. A key
// belongs to the table opened last, which makes the order of calls part of the result.
class Writer {
 public:
  Writer(std::string& out, TomlArrayLayout layout) : out_(out), layout_(layout) {}

  void table(std::string_view name) {
    out_ += "\n[";
    out_ += name;
    out_ += "]\n";
  }
  void key(std::string_view k) {
    out_ += k;
    out_ += " = ";
  }
  void u64(std::string_view k, std::uint64_t v) {
    key(k);
    out_ += std::to_string(v);
    out_ += '\n';
  }
  void boolean(std::string_view k, bool v) {
    key(k);
    out_ += v ? "true" : "false";
    out_ += '\n';
  }
  void text(std::string_view k, std::string_view v) {
    key(k);
    out_ += toml_string(v);
    out_ += '\n';
  }
  // TOML has no null, so an unset value is expressed by leaving the key out.
  void opt_text(std::string_view k, const std::optional<std::string>& v) {
    if (v) text(k, *v);
  }
  void list(std::string_view k, const std::vector<std::string>& items) {
    key(k);
    // Lists of zero or one item stay on one line in either layout. Two items in the multi-line
    // layout take one indented line each, with a comma after the last as well, which TOML allows
    // in arrays.
    if (items.size() < 2 || layout_ == TomlArrayLayout::SingleLine) {
      out_ += '[';
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out_ += ", ";
        out_ += toml_string(items[i]);
      }
      out_ += "]\n";
      return;
    }
    out_ += "[\n";
    for (const auto& item : items) {
      out_ += "    ";
      out_ += toml_string(item);
      out_ += ",\n";
    }
    out_ += "]\n";
  }

 private:
  std::string& out_;
  TomlArrayLayout layout_;
};

}  // namespace

// Picks one of five forms: C:\jdk becomes 'C:\jdk', C:\it's needs '''C:\it's''', and it's has no
// backslash and becomes "it's". In both triple-quoted forms for texts with a line break, TOML
// drops the newline right after the opening quotes, so the one added here does not become part of
// the value.
std::string toml_string(std::string_view t) {
  std::string out;
  const bool multi_line = t.find('\n') != std::string_view::npos;
  if (literal_fits(t)) {
    if (multi_line) out.append("'''\n").append(t).append("'''");
    else if (t.find('\'') != std::string_view::npos) out.append("'''").append(t).append("'''");
    else out.append("'").append(t).append("'");
    return out;
  }
  out += multi_line ? "\"\"\"\n" : "\"";
  append_basic_body(t, out);
  out += multi_line ? "\"\"\"" : "\"";
  return out;
}

std::expected<void, std::string> write_config_toml(const Config& c, std::string& out, TomlArrayLayout layout) {
  // A path can hold arbitrary bytes, whereas a TOML document must be valid UTF-8.
  if (c.java.manual_path && !is_valid_utf8(c.java.manual_path->native()))
    return std::unexpected(std::string("path contains invalid UTF-8 characters"));
  // The reader takes integers as signed 64-bit numbers, so 9223372036854775807 is the largest that
  // can be read back.
  if (c.update.last_check_at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(std::string("out-of-range value for u64 type"));

  std::string text;
  text.reserve(1400);
  Writer w(text, layout);
  // Has to come before the first table header, or the key would end up inside that table.
  w.u64("schemaVersion", c.schema_version);

  w.table("mirror");
  w.text("downloadStrategy", enum_name(c.mirror.download_strategy));
  w.text("versionStrategy", enum_name(c.mirror.version_strategy));
  // The keys of `mirror` itself must be finished by now, since lines after this header belong to
  // the nested table.
  w.table("mirror.provider");
  w.text("kind", enum_name(c.mirror.provider.kind));
  if (c.mirror.provider.kind == MirrorProvider::Kind::Custom) w.text("value", c.mirror.provider.value);

  const auto& d = c.download;
  w.table("download");
  w.u64("concurrency", d.concurrency);
  w.u64("speedLimitKbps", d.speed_limit_kbps);
  w.boolean("splitEnabled", d.split_enabled);
  w.u64("splitConnections", d.split_connections);
  w.u64("splitTotalConnections", d.split_total_connections);
  w.u64("retries", d.retries);

  w.table("java");
  if (c.java.manual_path) w.text("manualPath", c.java.manual_path->native());
  w.boolean("autoDownload", c.java.auto_download);

  const auto& l = c.launch;
  w.table("launch");
  w.text("playerName", l.player_name);
  w.text("memoryMode", enum_name(l.memory_mode));
  w.u64("memoryMb", l.memory_mb);
  w.u64("windowWidth", l.window_width);
  w.u64("windowHeight", l.window_height);
  w.boolean("fullscreen", l.fullscreen);
  w.text("extraJvmArgs", l.extra_jvm_args);
  w.text("extraGameArgs", l.extra_game_args);
  w.text("language", l.language);
  w.text("preLaunchCommand", l.pre_launch_command);
  w.boolean("waitCommand", l.wait_command);
  w.text("isolation", enum_name(l.isolation));
  w.text("priority", enum_name(l.priority));
  w.boolean("highPerfGpu", l.high_perf_gpu);

  const auto& u = c.ui;
  w.table("ui");
  w.boolean("rememberWindow", u.remember_window);
  w.text("closeAction", enum_name(u.close_action));
  w.text("lastTab", u.last_tab);
  w.text("startPage", enum_name(u.start_page));
  w.text("themeMode", enum_name(u.theme_mode));
  w.text("accent", enum_name(u.accent));
  w.text("animation", enum_name(u.animation));
  w.opt_text("accentCustom", u.accent_custom);
  w.u64("surfaceOpacity", u.surface_opacity);
  w.u64("surfaceBlur", u.surface_blur);
  w.opt_text("backgroundImage", u.background_image);
  w.u64("backgroundOverlay", u.background_overlay);
  w.u64("backgroundBlur", u.background_blur);
  w.u64("windowWidth", u.window_width);
  w.u64("windowHeight", u.window_height);

  w.table("log");
  w.text("level", enum_name(c.log.level));

  const auto& up = c.update;
  w.table("update");
  w.text("channel", enum_name(up.channel));
  w.boolean("autoCheck", up.auto_check);
  w.boolean("autoDownload", up.auto_download);
  w.text("skippedVersion", up.skipped_version);
  w.u64("lastCheckAt", up.last_check_at);
  w.text("lastSeenVersion", up.last_seen_version);
  w.text("forceVersion", up.force_version);
  w.text("forceTitle", up.force_title);
  w.text("forceNotes", up.force_notes);
  w.list("forceChangelog", up.force_changelog);

  // Appends, so text already in out stays in front of the document.
  out += text;
  return {};
}

std::expected<std::string, std::string> config_to_toml(const Config& config) {
  std::string out;
  if (auto r = write_config_toml(config, out, TomlArrayLayout::MultiLine); !r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace kvr_core
