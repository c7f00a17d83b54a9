#pragma once
// Official Java runtimes: the file manifest of a component, its install as a download task, the
// component list with install states, the automatic download of a launch and the removal.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <kvr/core/app_error.hpp>
#include <kvr/core/java_requirement.hpp>
#include <kvr/core/runtime_documents.hpp>
#include <kvr/download/task.hpp>
#include <kvr/service/java.hpp>

namespace kvr_service::java {

// "java:<component>": the versionId of the component's download task.
[[nodiscard]] std::string runtime_task_key(std::string_view component);

// From the cache ("java:manifest:<component>"), else fetched over the sources: a body whose
// length or SHA-1 differs from the index's reference is refused and the next source tried; only
// a checked and parsed manifest is cached.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<kvr_core::RuntimeManifest>> fetch_runtime_manifest(
    const JavaAccess& access, std::string component, kvr_core::ManifestRef reference);

// The downloadable files, sorted by path (bytes).
[[nodiscard]] std::vector<kvr_core::RuntimeFileDownload> runtime_download_list(const kvr_core::RuntimeManifest& manifest);

// The first snapshot of the component's download task: the running one when there is one, else a
// new task started in the background. The folder counts as installed again only when it ends done.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<kvr_download::TaskProgress>> install_java_runtime_component(
    const JavaAccess& access, std::string component, kvr_download::ProgressSink sink);

// The platform's usable components, sorted by name.
[[nodiscard]] std::vector<kvr_core::RuntimeComponentEntry> runtime_components_for_platform(
    const kvr_core::RuntimeIndex& index);
[[nodiscard]] JavaComponentView java_component_view(const kvr_core::RuntimeComponentEntry& component,
                                                    const kvr_core::DataDirs& dirs,
                                                    std::span<const JavaInstallationView> detected);
// Every usable component, by major and then by name.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<std::vector<JavaComponentView>>> java_components(
    const JavaAccess& access);

// The component a launch needs, downloaded (or joined while it downloads) and waited for; the
// name on success.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<std::string>> ensure_java_runtime(
    const JavaAccess& access, kvr_core::JavaRequirement requirement, kvr_download::ProgressSink sink);

// Deletes `java/<component>`. Refused before the disk is touched for a bad name, while the
// component downloads, and while one of `javas_in_use` (the Javas of running games) lies inside it.
[[nodiscard]] kvr_core::VoidResult remove_java_runtime(const JavaAccess& access, std::string_view component,
                                                       std::span<const std::filesystem::path> javas_in_use);

}  // namespace kvr_service::java
