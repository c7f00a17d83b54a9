/*
 * Fetches metadata text from the official source or a mirror and reports which of them answered.
 * The order of the two comes from the user's choice combined with a probe result shared through
 * access.probe_slot. Under the automatic strategy, the first fetch that has a mirror doubles as
 * the probe: its timing is stored and steers later requests. The source test runs the same fetch
 * on the version manifest and times it.
 */
#include "kvr/service/sources.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "kvr/core/logging.hpp"
#include "kvr/core/version_manifest.hpp"
#include "kvr/net/fetch.hpp"
#include "kvr/net/hedged.hpp"
#include "utf8_text.hpp"

namespace kvr_service::sources {
namespace {

namespace asio = boost::asio;
using kvr_source::SourceKind;

kvr_core::AppError not_utf8(std::string_view title, std::string description) {
  return kvr_core::app_error_with_hint(kvr_core::parse_error(title, std::move(description)),
                                       "可能是下载源返回了错误页面");
}

}  // namespace

// The choice and the probe slot are read afresh on each call, so a changed setting or a new probe
// takes effect at the next fetch.
kvr_net::SourceSettings read_metadata_source_settings(const SourceAccess& access) {
  return kvr_source::with_probe(access.metadata_choice(), *access.probe_slot);
}

kvr_net::SourceSettings read_download_source_settings(const SourceAccess& access) {
  return kvr_source::with_probe(access.download_choice(), *access.probe_slot);
}

std::optional<kvr_source::SourceProbe> read_source_probe_result(const SourceAccess& access) {
  return access.probe_slot->read();
}

// The slot must be written first: read_metadata_source_settings reads it back, so the settings
// handed to the client already include this probe.
void store_source_probe_result(const SourceAccess& access, kvr_source::SourceProbe probe) {
  access.probe_slot->store(probe);
  kvr_net::net_store_source_settings(*access.client, read_metadata_source_settings(access));
  KVR_DEBUG("kvr_service", "自动选源：官方源{}", probe.official_fast ? "够快，优先官方" : "偏慢，优先镜像")
      .with("official_fast", probe.official_fast)
      .with("official_ms", probe.official_ms ? std::to_string(*probe.official_ms) : std::string("None"));
}

// Without a mirror for the address, the candidates go through fetch_with_retry; with one, official
// and mirror are paired in one hedged request. Both roads check for UTF-8 before returning text.
asio::awaitable<kvr_core::Result<MetadataText>> fetch_metadata_text(const SourceAccess& access, std::string address) {
  const kvr_source::Endpoints& endpoints = *access.endpoints;
  const kvr_net::SourceSettings settings = read_metadata_source_settings(access);
  // Only the automatic strategy needs a probe, and only until a result is stored.
  const bool probe_needed =
      settings.strategy == kvr_net::SourceStrategy::Auto && !read_source_probe_result(access).has_value();
  const auto mirror = kvr_source::mirror_url_for(endpoints, settings, SourceKind::Metadata, address);

  if (!mirror) {
    const auto candidates = kvr_source::candidate_urls(endpoints, kvr_net::net_load_source_settings(*access.client),
                                                       SourceKind::Metadata, address);
    auto body = co_await kvr_net::fetch_with_retry(*access.client, candidates);
    if (!body) co_return std::unexpected(std::move(body.error()));
    if (auto bad = detail::utf8_failure(*body)) co_return std::unexpected(not_utf8("响应内容不是有效的 UTF-8", *bad));
    co_return MetadataText{std::move(*body), std::string(kvr_source::kOfficialLabel)};
  }

  const kvr_net::NetTimings& timings = access.client->timings();
  // A probe has to ask the official source first, since its speed is what is being measured.
  // Otherwise the official source leads if the strategy says so, or if the automatic strategy has
  // come to prefer it.
  const bool official_first = probe_needed || settings.strategy == kvr_net::SourceStrategy::OfficialFirst ||
                              (settings.strategy == kvr_net::SourceStrategy::Auto && settings.prefer_official);
  // The official attempt uses the normalised (https) address; only a plain-http Mojang address
  // differs from what the caller gave.
  const std::string official = kvr_source::normalize_official_url(endpoints, address);
  kvr_net::HedgedRequest request;
  request.client = access.client.get();
  request.response_timeout = timings.metadata_response_timeout;
  request.head_start = probe_needed ? timings.probe_head_start : timings.head_start;
  // These are views into official and mirror, which must outlive the request; both are locals of
  // this coroutine and are still alive when the answering address is looked up below.
  request.primary = official_first ? std::string_view(official) : std::string_view(*mirror);
  request.secondary = official_first ? std::string_view(*mirror) : std::string_view(official);

  auto answer = co_await kvr_net::fetch_with_response_timeout(request);
  if (!answer) co_return std::unexpected(std::move(answer.error()));

  if (probe_needed) {
    // Fast means the official source itself answered in less than the threshold. With a threshold
    // of 800 ms, 799 counts as fast and 800 does not; an answer from the mirror or one without a
    // time counts as slow. A request that failed outright has already returned, so nothing is
    // stored and the next fetch probes again.
    const bool fast = answer->elapsed_ms && !answer->from_secondary &&
                      *answer->elapsed_ms < static_cast<std::uint64_t>(timings.fast_threshold.count());
    store_source_probe_result(access, kvr_source::SourceProbe{answer->elapsed_ms, fast});
  }
  const std::string_view answered = answer->from_secondary ? request.secondary : request.primary;
  std::string label = kvr_source::response_source_label(endpoints, settings, answered);
  if (auto bad = detail::utf8_failure(answer->body)) co_return std::unexpected(not_utf8("元数据不是有效的 UTF-8", *bad));
  co_return MetadataText{std::move(answer->body), std::move(label)};
}

// dump() adds the quotes and escapes to the label, while ms is written as a bare number, as in
// {"source":"A","ms":120}.
std::string source_test_result_json(const SourceTestResult& result) {
  // Built by hand: the keys keep this order, which a sorted JSON object would not.
  return "{\"source\":" + nlohmann::json(result.source).dump() + ",\"ms\":" + std::to_string(result.ms) + "}";
}

asio::awaitable<kvr_core::Result<SourceTestResult>> download_source_test(const SourceAccess& access) {
  // The clock covers the whole fetch, including any wait for a second source, and the parsing of
  // the manifest.
  const auto start = std::chrono::steady_clock::now();
  const std::string address = access.endpoints->version_metadata + "/mc/game/version_manifest_v2.json";
  auto fetched = co_await fetch_metadata_text(access, address);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  // Parsed and dropped: a mirror's error page served with status 200 fails here.
  if (auto parsed = kvr_core::parse_version_manifest(fetched->text); !parsed) {
    co_return std::unexpected(std::move(parsed.error()));
  }
  const std::uint64_t ms = kvr_net::whole_millis(std::chrono::steady_clock::now() - start);
  co_return SourceTestResult{std::move(fetched->label), ms};
}

}  // namespace kvr_service::sources
