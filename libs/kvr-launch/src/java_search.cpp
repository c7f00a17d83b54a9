// Where Java installations are looked for, and what is kept of the probes.

#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <system_error>

#include "kvr/core/platform/environment.hpp"
#include "kvr/core/platform/user_dirs.hpp"
#include "kvr/core/text.hpp"
#include "kvr/launch/java.hpp"

namespace kvr_launch {
namespace fs = std::filesystem;
namespace {

// A root has depth 0, so folders down to four levels below it are looked at.
constexpr std::uint32_t kMaxDepth = 4;
// Counted per root, since each root starts with an empty visited set.
constexpr std::size_t kMaxVisited = 4096;

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The views point into the path's own string, so the path must outlive them. Empty parts vanish:
// `/opt//jdk/` gives `/`, `opt`, `jdk`. `.` and `..` stay as ordinary parts.
std::vector<std::string_view> path_parts(const fs::path& path) {
  std::vector<std::string_view> parts;
  const std::string_view text = path.native();
  if (text.starts_with('/')) parts.emplace_back("/");
  for (std::size_t pos = 0; pos < text.size();) {
    const auto slash = text.find('/', pos);
    const auto end = slash == std::string_view::npos ? text.size() : slash;
    if (end > pos) parts.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

std::optional<std::string> canonical_text(const fs::path& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it has to be released with
  // free. It fails for a path that does not exist.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// Folders that only hold launcher shims of a system install, never a Java of their own.
bool is_shim_folder(const fs::path& folder) {
  // The whole path is searched, not just the last part, so folders below a shim folder match as
  // well, in any mix of ASCII case.
  std::string lower = folder.native();
  for (auto& c : lower) c = ascii_lower(c);
  for (std::string_view fragment : {"java8path_target_", "javapath_target_", "javatmp", "system32"})
    if (lower.find(fragment) != std::string::npos) return true;
  return false;
}

// The pieces of a ':'-separated list. Only absolute pieces count: a relative one would run
// whatever `java` the current folder happens to hold.
std::vector<fs::path> absolute_pieces(const std::string& list, bool trim) {
  std::vector<fs::path> out;
  for (std::size_t pos = 0;;) {
    const auto colon = list.find(':', pos);
    std::string_view piece = std::string_view(list).substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    if (trim) {
      // Quotes and white space can be nested either way, so both are stripped until nothing
      // changes. In `" /opt/jdk "` the first round removes the quotes and the second the spaces
      // inside them.
      for (;;) {
        const std::string_view before = piece;
        piece = kvr_core::trim_white_space(piece);
        while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
        if (piece == before) break;
      }
    }
    // An empty piece, as between two colons in a row, fails this test too.
    if (piece.starts_with('/')) out.emplace_back(piece);
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return out;
}

}  // namespace

JavaSearchEnvironment JavaSearchEnvironment::from_process() {
  JavaSearchEnvironment env;
  env.jdk_home = kvr_core::platform::env_value("JDK_HOME");
  env.java_home = kvr_core::platform::env_value("JAVA_HOME");
  env.path = kvr_core::platform::env_value("PATH");
  const auto user = kvr_core::platform::UserEnvironment::from_process();
  if (user.home) env.home = fs::path(*user.home);
  env.data_home = kvr_core::platform::data_home(user);
  return env;
}

// Works on the text alone, without touching the disk: `/opt//jdk/` becomes `/opt/jdk`, but a link
// and its target keep different keys. The check for `/` prevents a doubled slash after the root.
std::string java_path_key(const fs::path& path) {
  std::string key;
  for (std::string_view part : path_parts(path)) {
    if (part != "/" && !key.empty() && key != "/") key += '/';
    key += part;
  }
  return key;
}

// Compares part by part, so a folder's content stays next to it: `/a/b` comes before `/a-b`,
// although as plain text `-` sorts ahead of `/`.
bool java_path_less(const fs::path& a, const fs::path& b) {
  const auto pa = path_parts(a);
  const auto pb = path_parts(b);
  return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
}

// Adds a `bin/java` path for every folder it accepts without checking that the file exists; the
// detection filters them before probing. Going over either limit just ends this branch, and what
// was already gathered stays.
void scan_java_dir(const fs::path& folder, std::uint32_t depth, JavaVisitedSet& visited, std::vector<fs::path>& candidates) {
  if (depth > kMaxDepth || visited.size() >= kMaxVisited) return;
  auto canonical = canonical_text(folder);
  // The resolved path is the key, so a folder reached under two names is scanned once. A folder
  // that cannot be resolved, such as a missing root, is skipped.
  if (!canonical || !visited.insert(std::move(*canonical)).second) return;
  if (is_shim_folder(folder)) return;
  candidates.push_back(folder / "bin" / "java");
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // The folder's own candidate was added before this, so a folder that cannot be listed still
  // contributes it.
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // Looks at the entry itself and not at a link's target, so linked folders below a root are not
    // entered. A root that is itself a link is still scanned.
    const auto own = it->symlink_status(type_ec);
    if (type_ec || fs::is_symlink(own) || !fs::is_directory(own)) continue;
    scan_java_dir(it->path(), depth + 1, visited, candidates);
  }
}

// The order of the result matters, because later steps keep the first of several duplicates: the
// two home variables, then PATH, then the launcher, user, system and extra roots.
std::vector<fs::path> collect_java_candidates(const JavaSearchEnvironment& env, std::span<const fs::path> extra_roots) {
  std::vector<fs::path> out;
  for (const auto* list : {&env.jdk_home, &env.java_home}) {
    if (!*list) continue;
    for (const auto& home : absolute_pieces(**list, true)) {
      out.push_back(home / "bin" / "java");
      // Covers a variable that points straight at the `bin` folder instead of its parent.
      out.push_back(home / "java");
    }
  }
  if (env.path)
    for (const auto& dir : absolute_pieces(*env.path, false)) out.push_back(dir / "java");

  std::vector<fs::path> roots;
  if (env.data_home) {
    for (std::string_view below : {".minecraft/runtime", ".hmcl/java", "ATLauncher/runtimes/minecraft",
                                   "ModrinthApp/meta/java_versions", "PrismLauncher/java"})
      roots.push_back(*env.data_home / below);
  }
  if (env.home) {
    roots.push_back(*env.home / ".jdks");
    roots.push_back(*env.home / ".sdkman/candidates/java");
  }
  roots.insert(roots.end(), env.system_roots.begin(), env.system_roots.end());
  roots.insert(roots.end(), extra_roots.begin(), extra_roots.end());
  for (const auto& root : roots) {
    // A new set for each root gives each its full visiting limit. Overlapping roots may therefore
    // yield a path twice, which the detection drops by key.
    JavaVisitedSet visited;
    scan_java_dir(root, 0, visited, out);
  }
  return out;
}

// Returns the full quoted version with its major number. `"1.8.0_1"` loses the leading `1.`, is
// cut at the next separator and gives 8; `"9-x"` gives 9. Missing quotes or a major that is not
// purely digits give nothing.
std::optional<std::pair<std::string, std::uint32_t>> parse_java_version_output(std::string_view output) {
  const auto open = output.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view quoted = output.substr(open + 1);
  // Without a closing quote, find returns npos and the rest of the output is taken.
  quoted = quoted.substr(0, quoted.find('"'));
  const std::string_view version = kvr_core::trim_white_space(quoted);
  if (version.empty()) return std::nullopt;
  std::string_view rest = version;
  if (rest.size() >= 2 && rest.starts_with("1.")) rest.remove_prefix(2);
  rest = rest.substr(0, rest.find_first_of("._-+"));
  if (rest.empty()) return std::nullopt;
  std::uint64_t major = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    major = major * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the value going into the next multiplication fits 32 bits and
    // the 64-bit product cannot overflow. 4294967295 passes, 4294967296 does not.
    if (major > UINT32_MAX) return std::nullopt;
  }
  return std::pair{std::string(version), static_cast<std::uint32_t>(major)};
}

std::vector<JavaInstallation> dedup_java_installations(std::vector<JavaInstallation> installations) {
  std::vector<JavaInstallation> out;
  std::set<std::string> seen;
  for (auto& installation : installations) {
    // A file that can no longer be resolved falls back to its textual key, so it is still kept
    // once.
    std::string key = canonical_text(installation.path).value_or(java_path_key(installation.path));
    if (seen.insert(std::move(key)).second) out.push_back(std::move(installation));
  }
  return out;
}

void sort_java_installations(std::vector<JavaInstallation>& installations) {
  // Highest major first, then by path.
  std::ranges::stable_sort(installations, [](const JavaInstallation& a, const JavaInstallation& b) {
    if (a.major != b.major) return a.major > b.major;
    return java_path_less(a.path, b.path);
  });
}

// Picks the lowest major that fits, and the first among equals because the comparison is strict.
// With 21, 17, 17, 8 and a requirement that accepts 17 and up, the first 17 wins. The pointer
// refers into the caller's span and is null when nothing fits.
const JavaInstallation* pick_java_for_requirement(std::span<const JavaInstallation> installations,
                                                  const kvr_core::JavaRequirement& requirement) {
  const JavaInstallation* best = nullptr;
  for (const auto& installation : installations)
    if (requirement.fits(installation.major) && (!best || installation.major < best->major)) best = &installation;
  return best;
}

std::vector<fs::path> managed_java_roots(const kvr_core::DataDirs& dirs) { return {kvr_core::java_runtimes_dir(dirs)}; }

bool java_path_within(const fs::path& java, const fs::path& folder) {
  const auto inner = path_parts(java);
  const auto outer = path_parts(folder);
  // Whole parts are compared, so `/opt/jdk-x/java` is not inside `/opt/jdk`. A folder contains
  // itself, and an empty folder path contains everything. The size check must come first, as
  // std::equal would otherwise read past the end of `inner`.
  return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace kvr_launch
