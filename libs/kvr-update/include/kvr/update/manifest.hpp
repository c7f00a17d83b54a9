#pragma once
// The signed update manifest: its records, its strict reader and the rules every later step of
// the update relies on (an encrypted download address, digests and sizes, a launcher name that
// cannot leave the update folder, release texts short enough for the dialog).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvr/core/app_error.hpp"
#include "kvr/core/json.hpp"
#include "kvr/core/platform_profile.hpp"

namespace kvr_update {

enum class ManifestChannel : std::uint8_t { Stable, Preview };
enum class UpdateSeverity : std::uint8_t { Normal, Critical };

// The zip package to download.
struct ArchiveArtifact {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  friend bool operator==(const ArchiveArtifact&, const ArchiveArtifact&) = default;
};

// The launcher inside the package.
struct ExeArtifact {
  std::string name;
  std::string sha256;
  std::uint64_t size = 0;
  friend bool operator==(const ExeArtifact&, const ExeArtifact&) = default;
};

struct Manifest {
  std::uint32_t schema = 0;
  std::string version;
  ManifestChannel channel = ManifestChannel::Stable;
  std::optional<std::string> published_at;
  UpdateSeverity severity = UpdateSeverity::Normal;
  std::optional<std::string> min_supported;
  std::string notes;
  std::vector<std::string> changelog;
  std::optional<std::string> notes_url;
  bool force = false;
  std::string title;
  ArchiveArtifact archive;
  ExeArtifact exe;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

inline constexpr std::uint32_t kManifestSchema = 2;
inline constexpr std::size_t kMaxUrlBytes = 2048;
inline constexpr std::size_t kMaxExeNameBytes = 120;
inline constexpr std::size_t kMaxNotesChars = 8000;
inline constexpr std::size_t kMaxChangelogEntries = 50;
inline constexpr std::size_t kMaxChangelogEntryChars = 500;
inline constexpr std::size_t kMaxTitleChars = 120;

// Unicode scalar values of well-formed UTF-8 text.
[[nodiscard]] std::size_t char_count(std::string_view text) noexcept;
// 64 hexadecimal digits (either case) once white space is trimmed from both ends.
[[nodiscard]] bool is_sha256_hex(std::string_view text) noexcept;
[[nodiscard]] bool has_overlong_changelog_entry(const std::vector<std::string>& changelog) noexcept;
// "https://…", or "http://" to localhost, 127.0.0.1 or [::1] (any port).
[[nodiscard]] bool is_allowed_download_url(std::string_view url) noexcept;
// One plain file name of 1 to 120 bytes without separators, "..", or control characters,
// ending with the platform's program suffix (ASCII case ignored).
[[nodiscard]] bool is_plain_launcher_name(std::string_view name, std::string_view executable_suffix) noexcept;

// Reads and validates the manifest text exactly as downloaded.
[[nodiscard]] kvr_core::Result<Manifest> parse_update_manifest(
    std::string_view text, const kvr_core::PlatformProfile& platform = kvr_core::current_platform_profile());
// The rules in order; the first that fails is reported.
[[nodiscard]] kvr_core::VoidResult validate_update_manifest(
    const Manifest& manifest, const kvr_core::PlatformProfile& platform = kvr_core::current_platform_profile());

// What a check found when it compared the running version with a manifest.
struct UpdateComparison {
  std::string current_version;
  std::string latest_version;
  std::string notes;
  std::vector<std::string> changelog;
  std::string title;
  std::optional<std::string> notes_url;
  bool available = false;
  bool critical = false;
  bool below_min_supported = false;
  bool forced = false;
  friend bool operator==(const UpdateComparison&, const UpdateComparison&) = default;
};

[[nodiscard]] UpdateComparison no_update_result(std::string current_version, std::string_view latest_version,
                                                const Manifest& manifest);
// Available only for a newer offered version (a pre-release only when allowed).
[[nodiscard]] UpdateComparison compare_with_manifest(const Manifest& manifest, std::string_view current_version,
                                                     bool allow_pre_release);

}  // namespace kvr_update

KVR_JSON_ENUM(kvr_update::ManifestChannel, "ManifestChannel",
              kvr_core::json::variant("stable", kvr_update::ManifestChannel::Stable),
              kvr_core::json::variant("preview", kvr_update::ManifestChannel::Preview));
KVR_JSON_ENUM(kvr_update::UpdateSeverity, "UpdateSeverity",
              kvr_core::json::variant("normal", kvr_update::UpdateSeverity::Normal),
              kvr_core::json::variant("critical", kvr_update::UpdateSeverity::Critical));
KVR_JSON_RECORD_OPTS(kvr_update::ArchiveArtifact, "ArchiveArtifact", kvr_core::json::record_no_array,
                     kvr_core::json::field("url", &kvr_update::ArchiveArtifact::url),
                     kvr_core::json::field("sha256", &kvr_update::ArchiveArtifact::sha256),
                     kvr_core::json::field("size", &kvr_update::ArchiveArtifact::size));
KVR_JSON_RECORD_OPTS(kvr_update::ExeArtifact, "ExeArtifact", kvr_core::json::record_no_array,
                     kvr_core::json::field("name", &kvr_update::ExeArtifact::name),
                     kvr_core::json::field("sha256", &kvr_update::ExeArtifact::sha256),
                     kvr_core::json::field("size", &kvr_update::ExeArtifact::size));
KVR_JSON_RECORD_OPTS(kvr_update::Manifest, "Manifest", kvr_core::json::record_no_array,
                     kvr_core::json::field("schema", &kvr_update::Manifest::schema),
                     kvr_core::json::field("version", &kvr_update::Manifest::version),
                     kvr_core::json::field("channel", &kvr_update::Manifest::channel),
                     kvr_core::json::field("publishedAt", &kvr_update::Manifest::published_at),
                     kvr_core::json::field("severity", &kvr_update::Manifest::severity),
                     kvr_core::json::field("minSupported", &kvr_update::Manifest::min_supported),
                     kvr_core::json::field("notes", &kvr_update::Manifest::notes),
                     kvr_core::json::field("changelog", &kvr_update::Manifest::changelog),
                     kvr_core::json::field("notesUrl", &kvr_update::Manifest::notes_url),
                     kvr_core::json::field("force", &kvr_update::Manifest::force),
                     kvr_core::json::field("title", &kvr_update::Manifest::title),
                     kvr_core::json::field("archive", &kvr_update::Manifest::archive),
                     kvr_core::json::field("exe", &kvr_update::Manifest::exe));
