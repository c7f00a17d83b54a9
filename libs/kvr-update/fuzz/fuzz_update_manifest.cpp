#include <kvr/update/manifest.hpp>
#include <kvr/update/version.hpp>

#include "fuzz_check.hpp"

// The update manifest reader: any text gives a manifest that keeps every promise of the rules,
// or one of the reader's own errors.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using kvr_core::ErrorCode;
  auto manifest = kvr_update::parse_update_manifest(fuzz_text(data, size));
  if (!manifest) {
    const auto code = manifest.error().code;
    KVR_FUZZ_CHECK(code == ErrorCode::Parse || code == ErrorCode::Unsupported);
    return 0;
  }
  KVR_FUZZ_CHECK(manifest->schema == kvr_update::kManifestSchema);
  KVR_FUZZ_CHECK(kvr_update::parse_version_text(manifest->version).has_value());
  KVR_FUZZ_CHECK(kvr_update::is_allowed_download_url(manifest->archive.url));
  KVR_FUZZ_CHECK(manifest->archive.size > 0 && manifest->exe.size > 0);
  KVR_FUZZ_CHECK(manifest->exe.name.find('/') == std::string::npos && manifest->exe.name.find("..") == std::string::npos);
  KVR_FUZZ_CHECK(kvr_update::validate_update_manifest(*manifest).has_value());
  (void)kvr_update::compare_with_manifest(*manifest, kvr_update::kRunningVersion, true);
  return 0;
}
