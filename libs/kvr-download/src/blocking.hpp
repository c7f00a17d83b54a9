#pragma once
// Blocking file-system work of the engine runs on the runtime's blocking pool.

#include <utility>

#include "kvr/download/engine.hpp"
#include "kvr/core/runtime.hpp"

namespace kvr_download::detail {

template <class F>
auto blocking(const EngineContext& context, F f) {
  return kvr_core::run_blocking(context.runtime->blocking_pool(), std::move(f));
}

inline constexpr std::string_view kLogTarget = "kvr_download";

}  // namespace kvr_download::detail
