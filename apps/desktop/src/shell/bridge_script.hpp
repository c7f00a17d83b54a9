#pragma once
// The script our pages get before their own: the per-process invoke key as `window.__KVR__.key`
// ("__KVR_KEY__" is replaced). The page posts JSON texts {key, cmd, args} to the script message
// handler "kvr" and receives {"ok": value} or {"error": value}; events reach it through
// `window.__KVR_EVENT__(name, payload)`, which the page installs.

#include <string_view>

namespace kvr_desktop {

inline constexpr std::string_view kBridgeScript = R"JS((() => {
  'use strict';
  Object.defineProperty(window, '__KVR__', { value: Object.freeze({ key: "__KVR_KEY__" }) });
})();)JS";

}  // namespace kvr_desktop
