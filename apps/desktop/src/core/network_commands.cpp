// Commands over the network layer, run on its coroutine runtime.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app_state.hpp"
#include "commands.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/service/sources.hpp"

namespace kvr_desktop {

// Blocks the calling thread until the coroutine is done, so it must not be called from a thread
// the coroutine needs in order to finish. An exception thrown in the coroutine comes out of get();
// an ordinary failure comes back as the error.
kvr_core::Result<std::string> download_source_test(AppState& state) {
  auto future = boost::asio::co_spawn(state.net_runtime->make_task_executor(),
                                      kvr_service::sources::download_source_test(*state.sources), boost::asio::use_future);
  auto result = future.get();
  if (!result) return std::unexpected(std::move(result.error()));
  return kvr_service::sources::source_test_result_json(*result);
}

}  // namespace kvr_desktop
