#pragma once
// The folder of one official Java runtime: what is done to its files once they are all
// downloaded (executable modes, the manifest's links, the completion mark), whether it counts as
// installed, its size on disk and its removal.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <kvr/core/app_error.hpp>
#include <kvr/core/runtime_documents.hpp>

namespace kvr_launch {

// Written last by a finished install, removed when an install starts: a folder without it is an
// install that did not end, whatever files it holds.
inline constexpr std::string_view kRuntimeInstalledMark = ".kvr-installed";

struct RuntimeLink {
  std::string path;    // safe relative path of the link
  std::string target;  // as the manifest gives it, relative to the link's folder
  friend bool operator==(const RuntimeLink&, const RuntimeLink&) = default;
};

// What the finish does, from the manifest and the files downloaded.
struct RuntimeFinishPlan {
  std::vector<std::string> directories;
  std::vector<std::string> executables;  // get mode 0755
  std::vector<RuntimeLink> links;        // only those whose target stays inside the folder
};

// A relative target made of leading ".." parts then plain names, that does not climb above the
// folder from the link's own folder.
[[nodiscard]] bool runtime_link_target_inside(std::string_view link_path, std::string_view target) noexcept;

[[nodiscard]] RuntimeFinishPlan runtime_finish_plan(const kvr_core::TextMap<kvr_core::RuntimeFile>& files,
                                                    std::span<const kvr_core::RuntimeFileDownload> downloads);

// Blocking. Folders, modes and links, then the mark. A link is made only where its folder
// really lies inside `folder` (no link of an earlier install leads it out), and replaces only a
// file or a link, never a folder.
[[nodiscard]] kvr_core::VoidResult finish_runtime_install(const std::filesystem::path& folder,
                                                          const RuntimeFinishPlan& plan);
// Blocking. The folder stops counting as installed.
[[nodiscard]] kvr_core::VoidResult forget_runtime_install(const std::filesystem::path& folder);
// The mark is there and `bin/java` is a regular file.
[[nodiscard]] bool runtime_install_complete(const std::filesystem::path& folder);

// Bytes of every entry below `folder`; links are counted as themselves and never followed, and
// what cannot be read counts 0.
[[nodiscard]] std::uint64_t runtime_dir_size(const std::filesystem::path& folder);

}  // namespace kvr_launch
