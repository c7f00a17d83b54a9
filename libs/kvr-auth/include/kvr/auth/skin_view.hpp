#pragma once
// The skin the page shows for an account: PNG bytes as Base64, an optional cape, the arm model
// and where the image came from.

#include <cstdint>
#include <optional>
#include <string>

#include "kvr/auth/account.hpp"
#include "kvr/core/json.hpp"

namespace kvr_auth {

enum class SkinSource : std::uint8_t { Server, OfflineDefault };

struct SkinView {
  std::string skin;                 // standard padded Base64 of the PNG
  std::optional<std::string> cape;  // null when there is none
  SkinModel model = SkinModel::Default;
  SkinSource source = SkinSource::OfflineDefault;
  friend bool operator==(const SkinView&, const SkinView&) = default;
};

// The built-in image: the model given, else the uuid's parity decides (no uuid: wide).
[[nodiscard]] SkinView default_skin_png(std::optional<std::string_view> uuid, std::optional<SkinModel> model);

// The answer's JSON text, keys in record order.
[[nodiscard]] std::string skin_view_json_text(const SkinView& view);

}  // namespace kvr_auth

KVR_JSON_ENUM(kvr_auth::SkinSource, "SkinSource", kvr_core::json::variant("server", kvr_auth::SkinSource::Server),
              kvr_core::json::variant("offlineDefault", kvr_auth::SkinSource::OfflineDefault));
KVR_JSON_RECORD(kvr_auth::SkinView, "SkinView", kvr_core::json::field("skin", &kvr_auth::SkinView::skin),
                kvr_core::json::field("cape", &kvr_auth::SkinView::cape),
                kvr_core::json::field("model", &kvr_auth::SkinView::model),
                kvr_core::json::field("source", &kvr_auth::SkinView::source));
