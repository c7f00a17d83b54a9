/*
 * Produces the skin and cape to show for an account, as base64 PNG data. `current_skin` picks the
 * account, learns the texture addresses from a cached index or from the server's profile answer,
 * and passes them to `download_skin_png`, which keeps the pictures in a disk cache. Network,
 * parsing and cache-write failures are not reported: the caller gets the default skin, or a skin
 * without its cape.
 */
#include "kvr/service/current_skin.hpp"

#include "kvr/auth/skin_cache.hpp"
#include "kvr/auth/url_rules.hpp"
#include "kvr/core/base64.hpp"
#include "kvr/core/clock.hpp"
#include "kvr/core/platform/atomic_file.hpp"
#include "kvr/core/platform/file_read.hpp"
#include "kvr/net/async.hpp"
#include "kvr/net/http_client.hpp"
#include "kvr/net/sinks.hpp"
#include "kvr/service/accounts.hpp"

namespace kvr_service::accounts {

namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// Compares the first eight bytes only and doesn't decode the picture. Empty input fails.
bool looks_like_png(std::string_view bytes) { return bytes.starts_with(kPngSignature); }

kvr_net::HttpClient skin_client(const SkinAccess& access) {
  auto profile = std::make_shared<kvr_net::HttpProfile>();
  profile->user_agent = "KVR/0.1.0 (skin)";
  profile->connect_timeout = access.connect_timeout;
  profile->overall_timeout = access.overall_timeout;
  return kvr_net::HttpClient{access.reactor, std::move(profile)};
}

// The whole body of a 2xx answer, at most `limit` bytes; none for anything else.
boost::asio::awaitable<std::optional<std::string>> get_body(const SkinAccess& access, std::string url,
                                                            std::uint64_t limit) {
  if (!access.reactor) co_return std::nullopt;
  const auto client = skin_client(access);
  auto sink = std::make_shared<kvr_net::MemorySink>();
  kvr_net::TransferRequest request;
  request.url = std::move(url);
  request.limits.max_body_bytes = limit;
  request.sink = sink;
  const auto result = co_await kvr_net::transfer(client, std::move(request));
  // A transfer can fail, end without a response head or carry an error status; all of these look
  // the same to callers. The body leaves the sink only for 200 to 299.
  if (!result.ok() || !result.head || result.head->status < 200 || result.head->status > 299) co_return std::nullopt;
  co_return sink->take_body();
}

std::string base64_of(std::string_view bytes) {
  return kvr_core::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Strips all trailing slashes first, so a server address ending in "//" still yields exactly one
// slash before "sessionserver".
std::string profile_url(std::string_view server_url, std::string_view uuid) {
  while (server_url.ends_with('/')) server_url.remove_suffix(1);
  std::string out(server_url);
  out += "/sessionserver/session/minecraft/profile/";
  out += uuid;
  return out;
}

}  // namespace

// Looks in the disk cache, then downloads, and checks the PNG signature on both paths. Storing the
// download is best effort: if it fails, the picture is still returned and the next call fetches it
// again.
boost::asio::awaitable<std::optional<std::string>> download_skin_png(const SkinAccess& access, std::string url) {
  if (!kvr_auth::is_web_url(url)) co_return std::nullopt;
  // Worked out before the download, which moves `url` away.
  const auto path = kvr_auth::skin_blob_path(access.dirs, url);
  // A cached file that is empty or no PNG (an interrupted older write) is fetched again.
  if (auto cached = kvr_core::platform::read_file(path); cached && looks_like_png(*cached)) co_return std::move(*cached);
  auto body = co_await get_body(access, std::move(url), kMaxTextureBytes);
  if (!body || !looks_like_png(*body)) co_return std::nullopt;
  std::error_code ec;
  // The error is ignored on purpose: without the directory the write below fails as well, and that
  // only costs the cache entry.
  std::filesystem::create_directories(path.parent_path(), ec);
  // A unique temporary name beside the target: two fetches of one URL never mix their bytes.
  (void)kvr_core::platform::write_file_durably(path, *body);
  co_return body;
}

boost::asio::awaitable<kvr_auth::SkinView> current_skin(const SkinAccess& access, std::optional<std::string> account_id) {
  std::optional<Account> chosen;
  if (access.store) {
    // `a` points into this snapshot, which ends with the block, so the account is copied out
    // before then. The store isn't held during the requests that follow.
    const AccountsFile file = access.store->snapshot();
    const Account* a = account_id ? kvr_auth::find_account(file, *account_id) : kvr_auth::find_active_account(file);
    if (a) chosen = *a;
  }
  if (!chosen) co_return kvr_auth::default_skin_png(std::nullopt, std::nullopt);
  if (chosen->kind == kvr_auth::AccountKind::Offline) co_return kvr_auth::default_skin_png(chosen->uuid, chosen->skin_model);

  // The default picture for this uuid, prepared once because each failure below returns it.
  const auto fallback = kvr_auth::default_skin_png(chosen->uuid, std::nullopt);
  if (!chosen->server_url || !kvr_auth::auth_server_url_allowed(*chosen->server_url)) co_return fallback;

  const std::uint64_t now = access.now_secs ? access.now_secs() : kvr_core::now_unix_secs();
  std::optional<std::string> skin_url;
  std::optional<std::string> cape_url;
  bool slim = false;
  // A usable index saves the profile request, leaving only the pictures to be read or fetched. Any
  // model other than "slim", or none, counts as the default one.
  if (auto index = kvr_auth::load_skin_index(access.dirs, chosen->uuid, now)) {
    skin_url = index->skin_url;
    cape_url = index->cape_url;
    slim = index->model && *index->model == "slim";
  } else {
    auto body = co_await get_body(access, profile_url(*chosen->server_url, chosen->uuid), kvr_net::kMaxMetadataBodyBytes);
    if (!body) co_return fallback;
    const auto profile = kvr_auth::read_profile_response(*body);
    if (!profile) co_return fallback;
    // Points into `profile`, so it must not be used outside this branch. The first property with
    // the name wins.
    const kvr_auth::ProfileProperty* textures = nullptr;
    for (const auto& p : profile->properties) {
      if (p.name == "textures") {
        textures = &p;
        break;
      }
    }
    if (!textures) co_return fallback;
    const auto decoded = kvr_auth::decode_textures_property(textures->value);
    if (!decoded) co_return fallback;
    // Saved before the pictures are fetched, and also when the player has no skin. A failed
    // picture download can therefore be retried later from the index without asking for the
    // profile again.
    kvr_auth::save_skin_index(access.dirs, chosen->uuid,
                              kvr_auth::SkinIndex{decoded->skin_url, decoded->cape_url,
                                                  std::string(decoded->slim ? "slim" : "default"), now});
    skin_url = decoded->skin_url;
    cape_url = decoded->cape_url;
    slim = decoded->slim;
  }

  // Without a skin the whole default view is returned, so a cape address on its own is not used.
  if (!skin_url) co_return fallback;
  const auto skin = co_await download_skin_png(access, *skin_url);
  if (!skin) co_return fallback;
  std::optional<std::string> cape;
  // A cape that can't be fetched is left out and doesn't cost the user the skin.
  if (cape_url) cape = co_await download_skin_png(access, *cape_url);

  kvr_auth::SkinView view;
  view.skin = base64_of(*skin);
  if (cape) view.cape = base64_of(*cape);
  view.model = slim ? kvr_auth::SkinModel::Slim : kvr_auth::SkinModel::Default;
  view.source = kvr_auth::SkinSource::Server;
  co_return view;
}

}  // namespace kvr_service::accounts
