#pragma once
// The Java screens' operations: the installations found on this machine, the official runtime to
// suggest for a version that no installed Java fits, and the runtime index they read.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <kvr/core/app_error.hpp>
#include <kvr/core/java_runtime_records.hpp>
#include <kvr/core/json.hpp>
#include <kvr/core/metadata_cache.hpp>
#include <kvr/core/paths.hpp>
#include <kvr/core/sync.hpp>
#include <kvr/download/job.hpp>
#include <kvr/download/task.hpp>
#include <kvr/launch/java.hpp>

namespace kvr_service::sources {
struct SourceAccess;
}

namespace kvr_service::java {

// One installation as `java_list` shows it.
struct JavaInstallationEntry {
  std::string path;
  std::string version;
  std::uint32_t major = 0;
  friend bool operator==(const JavaInstallationEntry&, const JavaInstallationEntry&) = default;
};

// One installation as the runtime screens show it.
struct JavaInstallationView {
  std::string path;
  std::string version;
  std::uint32_t major = 0;
  bool managed = false;  // inside the data root's runtime folder: we installed it
  friend bool operator==(const JavaInstallationView&, const JavaInstallationView&) = default;
};

// One official runtime component.
struct JavaComponentView {
  std::string name;
  std::string label;
  std::uint32_t major = 0;
  std::string version;  // from the runtime index; empty when it could not be read
  bool installed = false;
  std::optional<std::string> path;
  std::optional<std::uint64_t> size_on_disk;
  std::optional<JavaInstallationView> system_java;
  friend bool operator==(const JavaComponentView&, const JavaComponentView&) = default;
};

// One lock per component name: the busy check of an install and the registration of its task
// happen under it, so concurrent installs of one component join one task.
class RuntimeInstallLocks {
 public:
  [[nodiscard]] std::shared_ptr<kvr_core::AsyncMutex> for_component(std::string_view component);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<kvr_core::AsyncMutex>, std::less<>> locks_;
};

// What the operations read of the application.
struct JavaAccess {
  kvr_core::DataDirs dirs;
  boost::asio::thread_pool* blocking = nullptr;           // scans and canonical paths
  const sources::SourceAccess* sources = nullptr;         // the runtime index and manifest requests
  kvr_core::MetadataCache* cache = nullptr;               // "java:runtime:index", "java:manifest:<name>"
  std::string index_address;                              // the official index document
  kvr_launch::JavaDetectOptions detect;                   // the process's environment by default
  std::shared_ptr<kvr_download::TaskRegistry> registry;   // the runtime download tasks
  // The application's download engine and a copy of the download settings, read per install.
  std::function<kvr_download::JobContext()> job_context;
  std::shared_ptr<RuntimeInstallLocks> installs = std::make_shared<RuntimeInstallLocks>();
  std::chrono::milliseconds task_poll{200};               // how often a launch looks at its download
};

inline constexpr std::string_view kRuntimeIndexPath =
    "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
inline constexpr std::string_view kRuntimeIndexCacheKey = "java:runtime:index";

// 1 to 64 ASCII letters, digits, '-' and '_', never "..": the name is a folder below `java/`.
[[nodiscard]] kvr_core::VoidResult validate_runtime_component_name(std::string_view name);

// From the metadata cache, else fetched over the sources, parsed and cached.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<kvr_core::RuntimeIndex>> fetch_java_runtime_index(
    const JavaAccess& access);
// The component's first build for this platform.
[[nodiscard]] const kvr_core::RuntimeEntry* find_runtime_entry(const kvr_core::RuntimeIndex& index,
                                                               std::string_view component);

// Detection over the managed roots, in its order.
[[nodiscard]] boost::asio::awaitable<std::vector<kvr_launch::JavaInstallation>> detect_with_managed_roots(
    const JavaAccess& access);
[[nodiscard]] boost::asio::awaitable<std::vector<JavaInstallationEntry>> java_list(const JavaAccess& access);
[[nodiscard]] boost::asio::awaitable<std::vector<JavaInstallationView>> list_java_runtimes(const JavaAccess& access);
// None when the version is not installed, an installed Java fits it, or no official component does.
[[nodiscard]] boost::asio::awaitable<std::optional<JavaComponentView>> java_suggest(const JavaAccess& access,
                                                                                   std::string version_id);

// True when `java` (a running game's Java, say) lies inside the component's runtime folder; a
// name that cannot be a component never holds one.
[[nodiscard]] bool java_uses_runtime_component(const kvr_core::DataDirs& dirs, const std::filesystem::path& java,
                                               std::string_view component);

}  // namespace kvr_service::java

namespace kvr_service::java {
// The keys an installation shows in every form, in their order.
template <class T>
constexpr auto installation_fields() {
  return std::make_tuple(kvr_core::json::field("path", &T::path), kvr_core::json::field("version", &T::version),
                         kvr_core::json::field("major", &T::major));
}
}  // namespace kvr_service::java

KVR_JSON_RECORD_FIELDS(kvr_service::java::JavaInstallationEntry, "JavaInstallation", 0U,
                       kvr_service::java::installation_fields<kvr_service::java::JavaInstallationEntry>());
KVR_JSON_RECORD_FIELDS(kvr_service::java::JavaInstallationView, "JavaInstallationView", 0U,
                       std::tuple_cat(kvr_service::java::installation_fields<kvr_service::java::JavaInstallationView>(),
                                      std::make_tuple(kvr_core::json::field(
                                          "managed", &kvr_service::java::JavaInstallationView::managed))));
KVR_JSON_RECORD(kvr_service::java::JavaComponentView, "JavaComponentView",
                kvr_core::json::field("name", &kvr_service::java::JavaComponentView::name),
                kvr_core::json::field("label", &kvr_service::java::JavaComponentView::label),
                kvr_core::json::field("major", &kvr_service::java::JavaComponentView::major),
                kvr_core::json::field("version", &kvr_service::java::JavaComponentView::version),
                kvr_core::json::field("installed", &kvr_service::java::JavaComponentView::installed),
                kvr_core::json::field("path", &kvr_service::java::JavaComponentView::path),
                kvr_core::json::field("sizeOnDisk", &kvr_service::java::JavaComponentView::size_on_disk),
                kvr_core::json::field("systemJava", &kvr_service::java::JavaComponentView::system_java));
