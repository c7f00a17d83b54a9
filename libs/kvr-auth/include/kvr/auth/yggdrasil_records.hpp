#pragma once
// Replies of an authlib-injector (Yggdrasil) authentication server that the account store
// takes in; other members of a reply are ignored.

#include <optional>
#include <string>
#include <vector>

#include "kvr/core/json.hpp"

namespace kvr_auth {

struct AuthlibProfile {
  std::string id;  // the profile's uuid as the server writes it
  std::string name;
  friend bool operator==(const AuthlibProfile&, const AuthlibProfile&) = default;
};

// A successful log-in or refresh. Both tokens are secrets.
struct AuthlibSession {
  std::string access_token;
  std::string client_token;
  std::vector<AuthlibProfile> available_profiles;
  std::optional<AuthlibProfile> selected_profile;
};

}  // namespace kvr_auth

KVR_JSON_RECORD(kvr_auth::AuthlibProfile, "AuthlibProfile",
                kvr_core::json::field("id", &kvr_auth::AuthlibProfile::id, kvr_core::json::required),
                kvr_core::json::field("name", &kvr_auth::AuthlibProfile::name, kvr_core::json::required));
KVR_JSON_RECORD_OPTS(kvr_auth::AuthlibSession, "AuthlibSession", kvr_core::json::record_no_array,
                kvr_core::json::field("accessToken", &kvr_auth::AuthlibSession::access_token, kvr_core::json::required),
                kvr_core::json::field("clientToken", &kvr_auth::AuthlibSession::client_token, kvr_core::json::required),
                kvr_core::json::field("availableProfiles", &kvr_auth::AuthlibSession::available_profiles),
                kvr_core::json::field("selectedProfile", &kvr_auth::AuthlibSession::selected_profile));
