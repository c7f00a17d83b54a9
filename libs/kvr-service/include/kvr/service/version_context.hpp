#pragma once
// What the installed-version services need of the running application, handed in by the shell
// so that every service runs headless in tests on a real data directory.

#include <functional>
#include <string>
#include <string_view>

#include <kvr/core/app_error.hpp>
#include <kvr/core/config.hpp>
#include <kvr/core/paths.hpp>

namespace kvr_service {

// The two registries that tell whether a version is in use. Either look-up may be left empty
// while its registry does not exist yet: nothing of that kind can then be running.
struct VersionActivity {
  // A download or install task of this version whose phase is running.
  std::function<bool(std::string_view version_id)> download_running;
  // A game session of this version in the phase preparing or running.
  std::function<bool(std::string_view version_id)> game_running;
  // Runs a removal or rename of the version while no install of it can start (left empty: the
  // change runs as it is).
  std::function<kvr_core::VoidResult(std::string_view version_id, const std::function<kvr_core::VoidResult()>& change)>
      without_new_install;
};

// Shows a folder to the user; takes a file:// URI and does not wait for the file manager.
using FolderOpener = std::function<kvr_core::VoidResult(const std::string& uri)>;

struct VersionContext {
  kvr_core::DataDirs dirs;
  // A copy of the settings taken under their read lock.
  std::function<kvr_core::Config()> read_config;
  VersionActivity activity;
  FolderOpener open_folder;

  [[nodiscard]] kvr_core::Config config() const { return read_config ? read_config() : kvr_core::default_config(); }
};

}  // namespace kvr_service
