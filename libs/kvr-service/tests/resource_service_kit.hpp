#pragma once
// A resource service for tests over a given endpoint table, with the official source chosen.

#include <memory>

#include "kvr/core/runtime.hpp"
#include "kvr/service/resources.hpp"

namespace kvr_service::resources::testing {

struct ServiceSetting {
  kvr_source::SourceProbeSlot slot;
  kvr_net::SourceSettings choice{{kvr_net::MirrorKind::Official, {}}, kvr_net::SourceStrategy::Auto, false};
};

// A reactor of its own, so that its connections close with the service, before the servers of
// the test go.
inline std::unique_ptr<ResourceService> new_test_service(kvr_core::Runtime& runtime, const kvr_source::Endpoints& endpoints,
                                                         ServiceSetting& setting, kvr_core::DataDirs dirs = {}) {
  ResourceServiceParts parts;
  parts.dirs = std::move(dirs);
  parts.runtime = &runtime;
  parts.sources.endpoints = &endpoints;
  parts.sources.client = *kvr_net::new_metadata_client(*kvr_net::start_reactor(), setting.choice, {});
  parts.sources.probe_slot = &setting.slot;
  parts.sources.metadata_choice = [&setting] { return setting.choice; };
  parts.sources.download_choice = parts.sources.metadata_choice;
  return std::make_unique<ResourceService>(std::move(parts));
}

}  // namespace kvr_service::resources::testing
