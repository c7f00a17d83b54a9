#pragma once
// The client side of the Yggdrasil protocol of authlib-injector authentication servers: the
// four session requests, the API metadata, reading session replies and turning every failed
// reply into the error the page shows.
//
// A client lives for one account operation. Passwords and tokens travel only inside request
// bodies: nothing here logs a body or puts a secret into an error text. Credentials go only
// over https (plain http only to this machine), and a redirect is never followed: a POST that
// is redirected gets the redirect's own status as its answer.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "kvr/auth/account.hpp"
#include "kvr/auth/yggdrasil_records.hpp"
#include "kvr/core/app_error.hpp"
#include "kvr/core/json.hpp"
#include "kvr/net/http_client.hpp"

namespace kvr_auth {

struct YggdrasilAgent {
  std::string name = "Minecraft";
  std::int32_t version = 1;
};

struct AuthenticateRequest {
  YggdrasilAgent agent;
  std::string username;  // the login e-mail, as given
  std::string password;
  bool request_user = true;
  std::optional<std::string> client_token;  // the key is left out when there is none
};

// refresh, validate and invalidate; validate and invalidate carry the two tokens only.
struct SessionTokenRequest {
  std::string access_token;
  std::string client_token;
  std::optional<bool> request_user;
  std::optional<AuthlibProfile> selected_profile;
};

// The body of an unsuccessful reply.
struct YggdrasilError {
  std::string error;          // the server's exception name
  std::string error_message;  // empty when absent; null is not a text
};

// The example API root of a public authentication service shown in the address hints.
inline constexpr std::string_view kExampleYggdrasilRoot = "https://littleskin.cn/api/yggdrasil";

// The address typed by the user as the server's API root: trimmed, without trailing "/" and
// trailing "/authserver" segments; "服务器地址不能为空" / "服务器地址格式不对" otherwise.
[[nodiscard]] kvr_core::Result<std::string> normalize_yggdrasil_server_url(std::string_view address);
// The root followed directly by the path.
[[nodiscard]] std::string yggdrasil_endpoint_url(std::string_view root, std::string_view path);

struct YggdrasilLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{60'000};  // the whole request, body included
};

struct YggdrasilClient {
  std::string root;
  kvr_net::HttpClient http;
};

// Normalises the address; a root that is neither https nor http on this machine is refused
// ("服务器地址不安全"): the password would travel in the clear.
[[nodiscard]] kvr_core::Result<YggdrasilClient> build_yggdrasil_client(std::shared_ptr<kvr_net::Reactor> reactor,
                                                                       std::string_view address,
                                                                       const YggdrasilLimits& limits = {});

// A reply as the protocol reads it. `body_read` is false when the body could not be read to
// its end (a stall or a broken connection after the head).
struct YggdrasilReply {
  std::uint16_t status = 0;
  std::optional<std::string> content_type;
  std::string body;
  bool body_read = true;
  std::string read_error;  // why the body could not be read
};

// The body as text in the charset the content type names (UTF-8 when it names none or one no
// encoding has); a byte-order mark for UTF-8 or UTF-16 wins and is dropped; undecodable bytes
// become U+FFFD.
[[nodiscard]] std::string decode_reply_text(std::string_view body, std::optional<std::string_view> content_type);

// Always an error: the mapping of a reply whose status is outside 200–299.
[[nodiscard]] kvr_core::AppError read_yggdrasil_reply(const YggdrasilReply& reply, std::uint16_t status,
                                                      std::string_view url);
// A reply of authenticate or refresh: 204, 2xx with a session, or the mapping.
[[nodiscard]] kvr_core::Result<AuthlibSession> read_session_reply(const YggdrasilReply& reply, std::string_view url);

[[nodiscard]] boost::asio::awaitable<kvr_core::Result<AuthlibSession>> yggdrasil_authenticate(
    const YggdrasilClient& client, AuthenticateRequest request);
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<AuthlibSession>> yggdrasil_refresh(const YggdrasilClient& client,
                                                                                        SessionTokenRequest request);
// 204: valid, 403: not valid; any other status is mapped.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<bool>> yggdrasil_validate(const YggdrasilClient& client,
                                                                               std::string access_token,
                                                                               std::string client_token);
[[nodiscard]] boost::asio::awaitable<kvr_core::VoidResult> yggdrasil_invalidate(const YggdrasilClient& client,
                                                                               std::string access_token,
                                                                               std::string client_token);
// The root's metadata document, or nothing on any failure.
[[nodiscard]] boost::asio::awaitable<std::optional<std::string>> fetch_yggdrasil_metadata(
    const YggdrasilClient& client);

// The session leaves the profile choice to the user: no selected profile and several listed.
[[nodiscard]] bool session_needs_profile_choice(const AuthlibSession& session);
// With an id: the listed profile with that id ("没有这个角色"); without: the selected, else the
// first listed ("这个账号下没有角色").
[[nodiscard]] kvr_core::Result<AuthlibProfile> select_authlib_profile(const AuthlibSession& session,
                                                                      const std::optional<std::string>& profile_id);
// A new authlib account (new id, created now); the client token sent with the log-in wins over
// the session's.
[[nodiscard]] Account new_authlib_account(std::string server_root, std::string email, std::string password,
                                          bool remember_password, const AuthlibSession& session,
                                          const AuthlibProfile& profile, std::optional<std::string> client_token);

}  // namespace kvr_auth

KVR_JSON_RECORD(kvr_auth::YggdrasilAgent, "YggdrasilAgent", kvr_core::json::field("name", &kvr_auth::YggdrasilAgent::name),
                kvr_core::json::field("version", &kvr_auth::YggdrasilAgent::version));
KVR_JSON_RECORD(kvr_auth::AuthenticateRequest, "AuthenticateRequest",
                kvr_core::json::field("agent", &kvr_auth::AuthenticateRequest::agent),
                kvr_core::json::field("username", &kvr_auth::AuthenticateRequest::username),
                kvr_core::json::field("password", &kvr_auth::AuthenticateRequest::password),
                kvr_core::json::field("requestUser", &kvr_auth::AuthenticateRequest::request_user),
                kvr_core::json::field("clientToken", &kvr_auth::AuthenticateRequest::client_token,
                                      kvr_core::json::omit_none));
KVR_JSON_RECORD(kvr_auth::SessionTokenRequest, "SessionTokenRequest",
                kvr_core::json::field("accessToken", &kvr_auth::SessionTokenRequest::access_token),
                kvr_core::json::field("clientToken", &kvr_auth::SessionTokenRequest::client_token),
                kvr_core::json::field("requestUser", &kvr_auth::SessionTokenRequest::request_user,
                                      kvr_core::json::omit_none),
                kvr_core::json::field("selectedProfile", &kvr_auth::SessionTokenRequest::selected_profile,
                                      kvr_core::json::omit_none));
KVR_JSON_RECORD_OPTS(kvr_auth::YggdrasilError, "YggdrasilError", kvr_core::json::record_no_array,
                     kvr_core::json::field("error", &kvr_auth::YggdrasilError::error, kvr_core::json::required),
                     kvr_core::json::field("errorMessage", &kvr_auth::YggdrasilError::error_message));
