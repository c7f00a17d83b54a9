#pragma once
// Finding the Java installations of this machine: candidate paths from the environment, the
// usual install folders and our own runtime folder; each candidate run once with -version; the
// same program under two names kept once; the list ordered by major version, newest first.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <kvr/core/java_requirement.hpp>
#include <kvr/core/paths.hpp>

namespace kvr_launch {

struct JavaInstallation {
  std::filesystem::path path;  // the candidate path as it was built, not resolved
  std::string version;         // the quoted version text, trimmed: "17.0.2", "1.8.0_392"
  std::uint32_t major = 0;
  friend bool operator==(const JavaInstallation&, const JavaInstallation&) = default;
};

// Where the search looks, read once from the process; tests build their own sandbox.
struct JavaSearchEnvironment {
  std::optional<std::string> jdk_home;   // JDK_HOME, a ':'-separated list
  std::optional<std::string> java_home;  // JAVA_HOME, a ':'-separated list
  std::optional<std::string> path;       // PATH
  std::optional<std::filesystem::path> home;       // the user's home folder
  std::optional<std::filesystem::path> data_home;  // the XDG data folder (other launchers' runtimes)
  std::vector<std::filesystem::path> system_roots{"/usr/lib/jvm", "/usr/java", "/opt"};

  [[nodiscard]] static JavaSearchEnvironment from_process();
};

// Paths compared part by part: "/a//b", "/a/b/" and "/a/b" are one path; letter case counts.
[[nodiscard]] std::string java_path_key(const std::filesystem::path& path);
// Part by part, each part by its bytes; a path that begins another sorts first.
[[nodiscard]] bool java_path_less(const std::filesystem::path& a, const std::filesystem::path& b);

// Canonical folders already examined below one root.
using JavaVisitedSet = std::set<std::string>;

// Adds `<folder>/bin/java` for the folder and for every real folder (links are not descended)
// up to 4 levels below it, at most 4096 folders per visited set.
void scan_java_dir(const std::filesystem::path& folder, std::uint32_t depth, JavaVisitedSet& visited,
                   std::vector<std::filesystem::path>& candidates);

// Every candidate in search order, repeats and missing files included. Blocking.
[[nodiscard]] std::vector<std::filesystem::path> collect_java_candidates(
    const JavaSearchEnvironment& env, std::span<const std::filesystem::path> extra_roots);

// The quoted version and its major: ("1.8.0_392", 8), ("17.0.2", 17).
[[nodiscard]] std::optional<std::pair<std::string, std::uint32_t>> parse_java_version_output(std::string_view output);

// The first installation of each canonical program, order kept. Blocking.
[[nodiscard]] std::vector<JavaInstallation> dedup_java_installations(std::vector<JavaInstallation> installations);
// Major descending, then path ascending; stable.
void sort_java_installations(std::vector<JavaInstallation>& installations);

// The fitting installation of the lowest major, the first of those in list order.
[[nodiscard]] const JavaInstallation* pick_java_for_requirement(std::span<const JavaInstallation> installations,
                                                                const kvr_core::JavaRequirement& requirement);

// The data root's runtime folder, where the runtimes we download live.
[[nodiscard]] std::vector<std::filesystem::path> managed_java_roots(const kvr_core::DataDirs& dirs);
// True when `java` lies inside `folder`, part by part (a runtime folder that a running game uses).
[[nodiscard]] bool java_path_within(const std::filesystem::path& java, const std::filesystem::path& folder);

struct JavaProbeOptions {
  std::chrono::milliseconds timeout{5000};
};

// Runs `<path> -version` (no shell, its own process group) and reads the version from its
// standard error and output. A program still running at the deadline is killed with its group
// and reaped. Never fails: none when it cannot run, times out or prints no version.
[[nodiscard]] boost::asio::awaitable<std::optional<JavaInstallation>> probe_java(std::filesystem::path path,
                                                                                 JavaProbeOptions options = {});

struct JavaDetectOptions {
  JavaSearchEnvironment environment = JavaSearchEnvironment::from_process();
  JavaProbeOptions probe;
  std::size_t max_parallel_probes = 0;  // 0: the number of cores
};

// Scans on the blocking pool, probes every distinct existing candidate (at most
// `max_parallel_probes` at once), drops repeats and sorts. Never fails.
[[nodiscard]] boost::asio::awaitable<std::vector<JavaInstallation>> detect_java_installations(
    boost::asio::thread_pool& blocking, std::vector<std::filesystem::path> extra_roots,
    JavaDetectOptions options = {});

}  // namespace kvr_launch
