#pragma once
// Metadata requests over the configured sources, the speed probe and the source speed test.
//
// `SourceAccess` is the part of the application state that these requests touch; the state
// builds one and hands it out. Coroutines here must run on a strand (kvr_core::spawn).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "kvr/core/app_error.hpp"
#include "kvr/net/net_client.hpp"
#include "kvr/source/candidates.hpp"
#include "kvr/source/endpoints.hpp"
#include "kvr/source/probe.hpp"

namespace kvr_service::sources {

struct SourceAccess {
  const kvr_source::Endpoints* endpoints = nullptr;
  std::shared_ptr<kvr_net::NetClient> client;
  kvr_source::SourceProbeSlot* probe_slot = nullptr;
  // Copies of the live settings' source choice, taken under the settings lock, probe not
  // applied: the provider with `versionStrategy` and with `downloadStrategy`.
  std::function<kvr_net::SourceSettings()> metadata_choice;
  std::function<kvr_net::SourceSettings()> download_choice;
};

[[nodiscard]] kvr_net::SourceSettings read_metadata_source_settings(const SourceAccess& access);
[[nodiscard]] kvr_net::SourceSettings read_download_source_settings(const SourceAccess& access);
[[nodiscard]] std::optional<kvr_source::SourceProbe> read_source_probe_result(const SourceAccess& access);
// Fills the slot, refreshes the client's copy of the metadata settings and logs the outcome.
void store_source_probe_result(const SourceAccess& access, kvr_source::SourceProbe probe);

struct MetadataText {
  std::string text;
  std::string label;  // "官方源" or the mirror's display label
};

// One metadata document as text over the official source and its mirror.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<MetadataText>> fetch_metadata_text(const SourceAccess& access,
                                                                                         std::string address);

struct SourceTestResult {
  std::string source;
  std::uint64_t ms = 0;
};
// {"source": …, "ms": …} in that order.
[[nodiscard]] std::string source_test_result_json(const SourceTestResult& result);

// Fetches and parses the version manifest the way every metadata request goes.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<SourceTestResult>> download_source_test(
    const SourceAccess& access);

}  // namespace kvr_service::sources
