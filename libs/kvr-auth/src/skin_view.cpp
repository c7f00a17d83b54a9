/*
 * Builds the view of a stock skin, where a given model wins over the one derived from the uuid and
 * the matching image is carried as base64, and writes views as JSON.
 */
#include "kvr/auth/skin_view.hpp"

#include "kvr/auth/skin_model.hpp"
#include "kvr/core/base64.hpp"
#include "kvr/core/json.hpp"

namespace kvr_auth {

SkinView default_skin_png(std::optional<std::string_view> uuid, std::optional<SkinModel> model) {
  const SkinModel chosen = model ? *model : default_model_for_uuid(uuid);
  SkinView view;
  view.skin = kvr_core::encode_base64(default_skin_png_bytes(chosen));
  view.model = chosen;
  view.source = SkinSource::OfflineDefault;
  return view;
}

std::string skin_view_json_text(const SkinView& view) { return kvr_core::json::to_text(view); }

}  // namespace kvr_auth
