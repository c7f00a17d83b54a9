/*
 * Finds the jar and the JSON file of a version inside its folder. The file named after the version
 * id is preferred; failing that, the folder is scanned for another file with the right extension.
 * The scan ignores ASCII case and does not depend on directory order.
 */
#include "kvr/core/version_folder.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>

namespace kvr_core {
namespace fs = std::filesystem;
namespace {

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The extension as the file system sees it: a name that starts with a dot and has no other has none.
std::string_view extension_of(std::string_view name) noexcept {
  const auto dot = name.rfind('.');
  // The name ".." needs its own test because its last dot is at 1. So ".jar" has no extension,
  // while "a.tar.gz" has "gz".
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  return name.substr(dot + 1);
}

bool is_plain_file(const fs::path& path) noexcept {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts; a failed call counts as no
  // file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<fs::path> locate_by_name(const fs::path& dir, std::string_view id, std::string_view extension) {
  std::string name(id);
  name += '.';
  name += extension;
  fs::path own = dir / name;
  if (is_plain_file(own)) return own;
  return first_file_with_extension(dir, extension);
}

}  // namespace

std::optional<fs::path> locate_version_jar(const fs::path& version_dir, std::string_view id) {
  return locate_by_name(version_dir, id, "jar");
}

std::optional<fs::path> locate_version_json(const fs::path& version_dir, std::string_view id) {
  return locate_by_name(version_dir, id, "json");
}

std::optional<fs::path> first_file_with_extension(const fs::path& dir, std::string_view extension) {
  std::optional<fs::path> best;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return best;
  // An error part way ends the scan and still returns the best match found so far.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (!equals_ignoring_ascii_case(extension_of(path.filename().native()), extension)) continue;
    if (!is_plain_file(path)) continue;
    // Directory order is unspecified; taking the smallest path by bytes gives the same answer for
    // the same files.
    if (!best || path.native() < best->native()) best = path;
  }
  return best;
}

}  // namespace kvr_core
