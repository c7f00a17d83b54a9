/*
 * Builds the three parts of a launch command (JVM arguments, main class, game arguments) from a
 * version description and the settings of one launch. Raw arguments are collected first, either
 * from rule-filtered lists or from one legacy string split into words. Placeholders are then
 * filled from a table built once per call, defaults are added where the version gives none, the
 * user's extra arguments follow, and repeats are removed last. The order matters: splitting before
 * filling keeps a path with spaces in one argument, and adding extras after the defaults lets them
 * override.
 */
#include "kvr/launch/arguments.hpp"

#include <algorithm>
#include <variant>

#include <fmt/core.h>

#include "kvr/core/text.hpp"

namespace kvr_launch {
namespace {

// Compares whole arguments, so "--width=800" does not count as "--width".
bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// A text after a flag that is the flag's value rather than a flag of its own: anything not
// starting with '-', or a non-zero number such as -5, -0.25, -.5 or --3.
bool is_flag_value(std::string_view b) noexcept {
  // An empty text counts as a value, so a flag followed by "" stays together with it.
  if (b.empty() || b.front() != '-') return true;
  std::string_view rest = b.substr(1);
  // Only the leading run of digits, dots and minus signs is judged, and the rest is ignored: "-5x"
  // has the run "5" and is a value, while "-Xmx2G" has an empty run and is a flag.
  std::size_t run = 0;
  while (run < rest.size() && ((rest[run] >= '0' && rest[run] <= '9') || rest[run] == '.' || rest[run] == '-')) ++run;
  std::string_view number = rest.substr(0, run);
  if (!number.empty() && number.front() == '-') number.remove_prefix(1);
  bool digit = false, nonzero = false, point = false;
  for (char c : number) {
    if (c == '.') {
      if (point) return false;
      point = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
      nonzero = nonzero || c != '0';
    } else {
      return false;  // a second sign
    }
  }
  // Zero is refused, so "-0" and "-0.0" are flags; "-." fails for want of a digit.
  return digit && nonzero;
}

std::string path_text(const std::filesystem::path& path) { return path.string(); }

}  // namespace

// The classpath is joined first because the entry list below copies it. With ':' as the separator,
// a.jar and b.jar become "a.jar:b.jar". The separator comes from the profile, not from the machine
// this runs on.
PlaceholderTable::PlaceholderTable(const LaunchContext& c, const kvr_core::PlatformProfile& profile) {
  for (std::size_t i = 0; i < c.classpath.size(); ++i) {
    // Written before each item but the first: a leading or trailing separator would make an empty
    // classpath element, which Java reads as the current directory.
    if (i) classpath_ += profile.classpath_separator;
    classpath_ += c.classpath[i].native();
  }
  const std::string natives = path_text(c.natives_dir);
  const std::string libraries = path_text(c.libraries_dir);
  const std::string assets = path_text(c.assets_dir);
  // Names with an empty value still match, so "${clientid}" is removed from an argument instead of
  // reaching the game as literal text.
  entries_ = {
      {"${natives_directory}", natives},
      {"${library_directory}", libraries},
      {"${libraries_directory}", libraries},
      {"${game_directory}", path_text(c.game_dir)},
      {"${assets_root}", assets},
      {"${game_assets}", path_text(c.assets_dir / "virtual" / "legacy")},
      {"${assets_index_name}", c.asset_index},
      {"${classpath}", classpath_},
      {"${classpath_separator}", std::string(profile.classpath_separator)},
      {"${auth_player_name}", c.player_name},
      {"${auth_uuid}", c.player_uuid},
      {"${auth_access_token}", c.access_token},
      {"${auth_xuid}", ""},
      {"${clientid}", ""},
      {"${auth_session}", c.access_token},
      {"${access_token}", c.access_token},
      {"${user_type}", c.user_type},
      {"${user_properties}", "{}"},
      {"${version_name}", c.version_name},
      {"${version_type}", c.version_type},
      {"${launcher_name}", std::string(kLauncherName)},
      {"${launcher_version}", std::string(kLauncherVersion)},
      {"${resolution_width}", std::to_string(c.width)},
      {"${resolution_height}", std::to_string(c.height)},
  };
  // Without a client jar the name is not in the table, and "${primary_jar}" stays in the argument
  // as written.
  if (c.client_jar) entries_.emplace_back("${primary_jar}", path_text(*c.client_jar));
}

// Expects the full spelling with "${" and "}". Null means an unknown name; otherwise the pointer
// leads into the table and must not outlive it.
const std::string* PlaceholderTable::find(std::string_view placeholder) const noexcept {
  for (const auto& [name, value] : entries_)
    if (name == placeholder) return &value;
  return nullptr;
}

// Keeps the manifest's order. A conditional argument whose rules refuse adds nothing; an allowed
// one adds its single text or all its texts, each as an argument of its own.
std::vector<std::string> collect_version_arguments(std::span<const kvr_core::Argument> arguments,
                                                   const kvr_core::RuleContext& rules) {
  std::vector<std::string> out;
  out.reserve(arguments.size());
  for (const auto& argument : arguments) {
    if (const auto* text = std::get_if<std::string>(&argument.value)) {
      out.push_back(*text);
      continue;
    }
    const auto& conditional = std::get<kvr_core::ConditionalArgument>(argument.value);
    if (!kvr_core::rules_allow(conditional.rules, rules)) continue;
    if (const auto* one = std::get_if<std::string>(&conditional.value.value)) {
      out.push_back(*one);
    } else {
      const auto& many = std::get<std::vector<std::string>>(conditional.value.value);
      out.insert(out.end(), many.begin(), many.end());
    }
  }
  return out;
}

namespace {

// Words at White_Space, runs of it separating; with `quotes`, a double quote toggles a quoted
// stretch (where White_Space is kept) and is itself dropped.
std::vector<std::string> split_words(std::string_view text, bool quotes) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size();) {
    const kvr_core::Utf8Step step = kvr_core::decode_utf8(text, i);
    const std::size_t len = step.length;
    // The replacement character serves only the comparisons below; invalid bytes are copied to the
    // word unchanged.
    const char32_t c = step.valid ? step.code_point : U'\uFFFD';
    if (quotes && c == U'"') {
      quoted = !quoted;
    } else if (!quoted && kvr_core::is_white_space(c)) {
      if (!current.empty()) out.push_back(std::exchange(current, {}));
    } else {
      current.append(text.substr(i, len));
    }
    i += len;
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace

std::vector<std::string> split_legacy_arguments(std::string_view text) { return split_words(text, true); }

std::vector<std::string> split_extra_args(std::string_view text) { return split_words(text, false); }

// One pass from left to right. Inserted values are not scanned again, so a player name containing
// "${classpath}" stays literal. With game directory /g, "${${game_directory}}" becomes "${/g}":
// the outer "${" and "}" are copied as plain text.
std::string substitute_placeholders(std::string_view argument, const PlaceholderTable& table) {
  std::string out;
  out.reserve(argument.size());
  std::size_t i = 0;
  while (i < argument.size()) {
    const std::size_t open = argument.find("${", i);
    if (open == std::string_view::npos) break;
    const std::size_t close = argument.find('}', open + 2);
    // An unclosed "${" ends the search, and the append after the loop copies it with the rest.
    if (close == std::string_view::npos) break;
    out.append(argument.substr(i, open - i));
    if (const std::string* value = table.find(argument.substr(open, close - open + 1))) {
      out += *value;
      i = close + 1;
    } else {
      // Not a placeholder of ours: keep the '$' and look again right after it, so that
      // "${${game_directory}}" still fills the inner one.
      out += '$';
      i = open + 1;
    }
  }
  out.append(argument.substr(i));
  return out;
}

// Only the flag is looked for: one already present keeps its value, whatever it is. An empty value
// is still added, as an empty argument after its flag.
void add_game_flag_if_absent(std::vector<std::string>& arguments, std::string_view flag, std::string_view value) {
  if (contains(arguments, flag)) return;
  arguments.emplace_back(flag);
  arguments.emplace_back(value);
}

// Keeps first positions. For "--width 854 --width 1280", the result is "--width 1280" when
// differing pairs are not kept, and both pairs when they are. Identical pairs collapse in either
// mode.
std::vector<std::string> dedupe_launch_arguments(std::vector<std::string> in, bool keep_differing_pairs) {
  std::vector<std::string> out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    std::string& a = in[i];
    // A flag followed by another flag, or standing last, is a single argument; otherwise flag and
    // value are handled as one unit and `i` moves by two.
    const bool pair = !a.empty() && a.front() == '-' && i + 1 < in.size() && is_flag_value(in[i + 1]);
    if (!pair) {
      if (!contains(out, a)) out.push_back(std::move(a));
      ++i;
      continue;
    }
    std::string& b = in[i + 1];
    bool done = false;
    if (out.size() >= 2) {
      // --tweakClass may be given several times with different classes, so its later values are
      // added and never replace an earlier one.
      const bool replace = !keep_differing_pairs && a != "--tweakClass";
      for (std::size_t k = 0; k + 1 < out.size(); ++k) {
        if (out[k] != a) continue;
        if (replace) {
          out[k + 1] = std::move(b);
          done = true;
          break;
        }
        if (out[k + 1] == b) {
          done = true;
          break;
        }
      }
    }
    if (!done) {
      out.push_back(std::move(a));
      out.push_back(std::move(b));
    }
    i += 2;
  }
  return out;
}

kvr_core::Result<LaunchCommand> build_launch_arguments(const kvr_core::VersionDetail& version,
                                                       const LaunchContext& context,
                                                       const kvr_core::RuleContext& rules,
                                                       const kvr_core::PlatformProfile& profile) {
  if (!version.main_class) {
    return std::unexpected(kvr_core::app_error_with_hint(
        kvr_core::parse_error("版本信息不完整", fmt::format("{} 的 JSON 里没有 mainClass", context.version_name)),
        "这个版本的描述文件可能已损坏，建议重新安装"));
  }

  std::vector<std::string> jvm;
  std::vector<std::string> game;
  if (version.arguments) {
    jvm = collect_version_arguments(version.arguments->jvm, rules);
    game = collect_version_arguments(version.arguments->game, rules);
  } else if (version.minecraft_arguments) {
    // This form has no JVM part: `jvm` stays empty, so the library path and "-cp" below both come
    // from the defaults.
    game = split_legacy_arguments(*version.minecraft_arguments);
  }

  const PlaceholderTable table(context, profile);
  for (auto& a : jvm) a = substitute_placeholders(a, table);
  for (auto& a : game) a = substitute_placeholders(a, table);

  const std::string natives = path_text(context.natives_dir);
  const bool has_library_path = std::any_of(jvm.begin(), jvm.end(), [](const std::string& a) {
    return a.starts_with("-Djava.library.path");
  });
  const bool has_classpath = contains(jvm, "-cp") || contains(jvm, "-classpath");
  std::vector<std::string> full_jvm;
  full_jvm.reserve(jvm.size() + context.extra_jvm_args.size() + 4);
  // At least 512 MB: a setting of 256 gives -Xmx512M. It stands first so that a later -Xmx from
  // the version or the user takes effect, as HotSpot uses the last one.
  full_jvm.push_back(fmt::format("-Xmx{}M", std::max<std::uint32_t>(context.memory_mb, 512)));
  if (!has_library_path) full_jvm.push_back("-Djava.library.path=" + natives);
  std::move(jvm.begin(), jvm.end(), std::back_inserter(full_jvm));
  if (!has_classpath) {
    full_jvm.emplace_back("-cp");
    full_jvm.push_back(table.classpath());
  }

  add_game_flag_if_absent(game, "--username", context.player_name);
  add_game_flag_if_absent(game, "--version", context.version_name);
  add_game_flag_if_absent(game, "--gameDir", path_text(context.game_dir));
  add_game_flag_if_absent(game, "--assetsDir", path_text(context.assets_dir));
  add_game_flag_if_absent(game, "--assetIndex", context.asset_index);
  add_game_flag_if_absent(game, "--uuid", context.player_uuid);
  add_game_flag_if_absent(game, "--accessToken", context.access_token);
  add_game_flag_if_absent(game, "--userType", context.user_type);
  add_game_flag_if_absent(game, "--versionType", context.version_type);
  // A size counts only when both sides are set; with one of them 0, neither flag is added.
  if (context.width != 0 && context.height != 0) {
    add_game_flag_if_absent(game, "--width", std::to_string(context.width));
    add_game_flag_if_absent(game, "--height", std::to_string(context.height));
  }
  if (context.fullscreen && !contains(game, "--fullscreen")) game.emplace_back("--fullscreen");

  // Extras are filled from the same table but not split here. Coming after the defaults, a user's
  // "--width 1280" replaces the default's value in the dedupe step.
  for (const auto& a : context.extra_jvm_args) full_jvm.push_back(substitute_placeholders(a, table));
  for (const auto& a : context.extra_game_args) game.push_back(substitute_placeholders(a, table));

  LaunchCommand command;
  // JVM options such as --add-opens repeat legitimately with different values, so differing pairs
  // stay; for game flags the last value wins.
  command.jvm_args = dedupe_launch_arguments(std::move(full_jvm), true);
  command.main_class = *version.main_class;
  command.game_args = dedupe_launch_arguments(std::move(game), false);
  return command;
}

}  // namespace kvr_launch
