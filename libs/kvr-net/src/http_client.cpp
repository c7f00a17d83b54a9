/*
 * Starts the transfer thread and builds HTTP clients with one of two sets of settings. A client is
 * a shared reactor plus a constant profile, so several clients can run on one thread. Failures
 * come back as values with a hint for the user instead of exceptions.
 */
#include "kvr/net/http_client.hpp"

#include <curl/curl.h>

#include <exception>
#include <mutex>

namespace kvr_net {
namespace {

kvr_core::AppError client_build_error(std::string message) {
  return kvr_core::app_error_with_hint(kvr_core::network_error("初始化网络组件失败", std::move(message)),
                                       "请重启程序；若持续失败请反馈");
}

}  // namespace

kvr_core::Result<std::shared_ptr<Reactor>> start_reactor(ReactorOptions options) {
  // curl's global setup runs once per process, even with several callers at the same time. Its
  // result is kept, so later calls report the same failure.
  static std::once_flag global_init;
  static CURLcode init_result = CURLE_OK;
  std::call_once(global_init, [] { init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_result != CURLE_OK) return std::unexpected(client_build_error(curl_easy_strerror(init_result)));
  try {
    return std::make_shared<Reactor>(options);
  } catch (const std::exception& e) {
    return std::unexpected(client_build_error(e.what()));
  }
}

HttpProfile metadata_profile(const NetTimings& timings) {
  HttpProfile p;
  p.connect_timeout = timings.connect_timeout;
  p.overall_timeout = timings.overall_timeout;
  p.max_connection_age = timings.max_connection_age;
  p.allow_http2 = true;
  return p;
}

// overall_timeout keeps the profile's default here, since only metadata takes it from timings.
// rate_limited puts these transfers under the reactor's shared byte budget.
HttpProfile download_profile(const NetTimings& timings) {
  HttpProfile p;
  p.connect_timeout = timings.connect_timeout;
  p.max_connection_age = timings.max_connection_age;
  p.allow_http2 = false;
  p.buffer_size = 64 * 1024;
  p.rate_limited = true;
  return p;
}

kvr_core::Result<HttpClient> build_http_client(std::shared_ptr<Reactor> reactor, ClientProfile kind,
                                               const NetTimings& timings) {
  if (!reactor) return std::unexpected(client_build_error("网络线程没有启动"));
  auto profile = std::make_shared<const HttpProfile>(kind == ClientProfile::Metadata ? metadata_profile(timings)
                                                                                     : download_profile(timings));
  return HttpClient{std::move(reactor), std::move(profile)};
}

}  // namespace kvr_net
