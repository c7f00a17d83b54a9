#pragma once
// The source choice of one request or one download job: a plain value copied out of the live
// settings when the request starts (the provider with one of the two strategies), plus the
// stored probe's preference.

#include "kvr/core/config.hpp"

namespace kvr_net {

using MirrorProvider = kvr_core::MirrorProvider;
using MirrorKind = kvr_core::MirrorProvider::Kind;
using SourceStrategy = kvr_core::SourceStrategy;

struct SourceSettings {
  MirrorProvider provider;
  SourceStrategy strategy = SourceStrategy::Auto;
  // The stored speed probe found the official source fast.
  bool prefer_official = false;
  friend bool operator==(const SourceSettings&, const SourceSettings&) = default;
};

// The settings' choice for metadata requests (`versionStrategy`) and for file downloads
// (`downloadStrategy`), no probe applied.
[[nodiscard]] inline SourceSettings metadata_source_choice(const kvr_core::MirrorConfig& mirror) {
  return {mirror.provider, mirror.version_strategy, false};
}
[[nodiscard]] inline SourceSettings download_source_choice(const kvr_core::MirrorConfig& mirror) {
  return {mirror.provider, mirror.download_strategy, false};
}

}  // namespace kvr_net
