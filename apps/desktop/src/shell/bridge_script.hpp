#pragma once
// The script our pages get before their own: the per-process invoke key as `window.__KVR__.key`
// ("__KVR_KEY__" is replaced) and the first frame's look as `window.__KVR__.firstFrame`
// ({background, dark} or null; "__KVR_FIRST_FRAME__" is replaced), which boot.js paints. The page posts JSON texts {key, cmd, args} to the script message
// handler "kvr" and receives {"ok": value} or {"error": value}; events reach it through
// `window.__KVR_EVENT__(name, payload)`, which the page installs.

#include <string_view>

namespace kvr_desktop {

inline constexpr std::string_view kBridgeScript = R"JS((() => {
  'use strict';
  Object.defineProperty(window, '__KVR__', { value: Object.freeze({ key: "__KVR_KEY__", firstFrame: __KVR_FIRST_FRAME__ }) });
})();)JS";

}  // namespace kvr_desktop
