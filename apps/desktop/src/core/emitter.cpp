/*
 * Binds one event name to an app handle; a null handle turns each emit into a no-op.
 */
#include "app_handle.hpp"

namespace kvr_desktop {

Emitter make_emitter(std::shared_ptr<AppHandle> app, std::string_view event) {
  return [app = std::move(app), event = std::string(event)](std::string_view payload_json) {
    if (app) app->emit(event, payload_json);
  };
}

}  // namespace kvr_desktop
