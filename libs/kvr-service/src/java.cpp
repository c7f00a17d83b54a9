#include "kvr/service/java.hpp"

#include <fmt/format.h>

#include "kvr/core/logging.hpp"
#include "kvr/core/platform_profile.hpp"
#include "kvr/core/runtime_documents.hpp"
#include "kvr/core/runtime_component.hpp"
#include "kvr/service/sources.hpp"
#include "kvr/service/versions.hpp"
#include "version_files.hpp"

namespace kvr_service::java {
namespace fs = std::filesystem;
namespace asio = boost::asio;

kvr_core::VoidResult validate_runtime_component_name(std::string_view name) {
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  if (!name.empty() && name.size() <= 64 && name.find("..") == std::string_view::npos &&
      std::ranges::all_of(name, allowed))
    return {};
  return std::unexpected(
      kvr_core::unsupported_error("非法的组件名", fmt::format("{} 不是合法的 Java 运行时组件名", name)));
}

asio::awaitable<kvr_core::Result<kvr_core::RuntimeIndex>> fetch_java_runtime_index(const JavaAccess& access) {
  const std::string key(kRuntimeIndexCacheKey);
  if (auto hit = access.cache->get(key)) {
    if (auto cached = kvr_core::runtime_index_from_value(*hit)) co_return std::move(*cached);
    access.cache->remove(key);
  }
  auto text = co_await sources::fetch_metadata_text(*access.sources, access.index_address);
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto index = kvr_core::parse_runtime_index(text->text);
  if (!index) co_return std::unexpected(std::move(index.error()));
  try {
    access.cache->insert(key, kvr_core::runtime_index_to_value(*index));
  } catch (const nlohmann::json::exception&) {
    // Used uncached.
  }
  co_return std::move(*index);
}

const kvr_core::RuntimeEntry* find_runtime_entry(const kvr_core::RuntimeIndex& index, std::string_view component) {
  const auto platform = index.platforms.find(kvr_core::current_platform_profile().java_runtime_platform);
  if (platform == index.platforms.end()) return nullptr;
  const auto entries = platform->second.find(component);
  if (entries == platform->second.end() || entries->second.empty()) return nullptr;
  return &entries->second.front();
}

asio::awaitable<std::vector<kvr_launch::JavaInstallation>> detect_with_managed_roots(const JavaAccess& access) {
  std::vector<fs::path> roots = kvr_launch::managed_java_roots(access.dirs);
  std::vector<kvr_launch::JavaInstallation> found =
      co_await kvr_launch::detect_java_installations(*access.blocking, std::move(roots), access.detect);
  co_return found;
}

asio::awaitable<std::vector<JavaInstallationEntry>> java_list(const JavaAccess& access) {
  std::vector<JavaInstallationEntry> out;
  auto detected = co_await detect_with_managed_roots(access);
  for (auto& found : detected)
    out.push_back({detail::display_path(found.path), std::move(found.version), found.major});
  co_return out;
}

asio::awaitable<std::vector<JavaInstallationView>> list_java_runtimes(const JavaAccess& access) {
  const fs::path managed = kvr_core::java_runtimes_dir(access.dirs);
  std::vector<JavaInstallationView> out;
  auto detected = co_await detect_with_managed_roots(access);
  for (auto& found : detected) {
    const bool inside = kvr_launch::java_path_within(found.path, managed);
    out.push_back({detail::display_path(found.path), std::move(found.version), found.major, inside});
  }
  co_return out;
}

asio::awaitable<std::optional<JavaComponentView>> java_suggest(const JavaAccess& access, std::string version_id) {
  auto version = versions::read_installed_version(access.dirs, version_id);
  if (!version) co_return std::nullopt;
  std::optional<std::uint32_t> major;
  if (version->java_version) major = version->java_version->major_version;
  const kvr_core::JavaRequirement requirement = kvr_core::java_requirement_for_version(version_id, major);

  const auto installed = co_await detect_with_managed_roots(access);
  if (kvr_launch::pick_java_for_requirement(installed, requirement)) co_return std::nullopt;
  const auto choice = kvr_core::select_runtime_component(requirement);
  if (!choice) co_return std::nullopt;

  std::string runtime_version;
  if (auto index = co_await fetch_java_runtime_index(access)) {
    if (const auto* entry = find_runtime_entry(*index, choice->name)) runtime_version = entry->version.name;
  }
  JavaComponentView view;
  view.name = std::string(choice->name);
  view.label = kvr_core::runtime_component_label(choice->name);
  view.major = choice->major;
  view.version = std::move(runtime_version);
  co_return view;
}

bool java_uses_runtime_component(const kvr_core::DataDirs& dirs, const fs::path& java, std::string_view component) {
  if (!validate_runtime_component_name(component)) return false;
  auto folder = kvr_core::java_runtime_dir(dirs, component);
  if (!folder) return false;
  if (kvr_launch::java_path_within(java, *folder)) return true;
  // The same files under other names (a link to the runtime, a relative data root).
  std::error_code a_ec;
  std::error_code b_ec;
  const fs::path real_java = fs::canonical(java, a_ec);
  const fs::path real_folder = fs::canonical(*folder, b_ec);
  return !a_ec && !b_ec && kvr_launch::java_path_within(real_java, real_folder);
}

}  // namespace kvr_service::java
