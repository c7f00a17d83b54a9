#include "app_state.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "kvr/core/logging.hpp"

namespace kvr_desktop {

namespace {
// Creates the data root with every missing parent; the root itself is private to the user.
kvr_core::VoidResult create_data_root(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "创建数据目录"));
  if (!std::filesystem::is_directory(root, ec))
    return std::unexpected(kvr_core::file_operation_error(std::make_error_code(std::errc::not_a_directory), "创建数据目录"));
  ::chmod(root.c_str(), 0700);
  return {};
}
}  // namespace

std::shared_ptr<AppState> init_app_state(const StartOptions& options) {
  auto state = std::make_shared<AppState>();
  state->dirs.root = options.data_root ? *options.data_root : choose_data_root();
  state->dirs.cache = options.cache_root ? *options.cache_root : cache_root_dir();
  state->network.endpoints_override = options.endpoints;

  // Each step stands alone: a failure is announced and the rest of the state still comes from
  // its own files.
  if (auto made = create_data_root(state->dirs.root); !made)
    KVR_WARN("kvr_service", "初始化失败，使用默认配置继续：{}", kvr_core::app_error_display(made.error()));

  KVR_DEBUG("kvr_service", "KVR 数据目录已就绪").with("root", state->dirs.root).with("cache", state->dirs.cache);
  return state;
}

}  // namespace kvr_desktop
