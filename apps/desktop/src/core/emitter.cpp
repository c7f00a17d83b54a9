#include <nlohmann/json.hpp>

#include "app_handle.hpp"

namespace kvr_desktop {

Emitter make_emitter(std::shared_ptr<AppHandle> app, std::string event) {
  return [app = std::move(app), event = std::move(event)](const nlohmann::json& payload) {
    if (app) app->emit(event, payload);
  };
}

}  // namespace kvr_desktop
