/*
 * Builds the engine: the file writers, path claims and digest limiter go into one shared object,
 * which both the download client and the returned context then hold.
 */
#include "file_writers.hpp"
#include "kvr/core/sync.hpp"
#include "kvr/download/claims.hpp"
#include "kvr/download/engine.hpp"
#include "kvr/download/transport.hpp"

namespace kvr_download {

std::shared_ptr<EngineShared> new_engine_shared(unsigned writer_threads) {
  auto shared = std::make_shared<EngineShared>();
  shared->writers = std::make_shared<detail::FileWriters>(writer_threads);
  shared->claims = DestinationClaims::create();
  // Two digests at once: more only makes the disk seek between them.
  shared->digests = kvr_core::AsyncSemaphore::create(2);
  return shared;
}

kvr_core::Result<EngineContext> new_download_engine(std::shared_ptr<kvr_net::Reactor> reactor, kvr_core::Runtime& runtime,
                                                    EngineTimings timings) {
  auto shared = new_engine_shared();
  // The pointer is copied here, as the context needs the same object below.
  auto client = new_download_client(std::move(reactor), shared, timings);
  if (!client) return std::unexpected(std::move(client.error()));
  // Only the runtime's address is kept, so the runtime must outlive the context.
  return EngineContext{std::move(*client), &runtime, timings, std::move(shared)};
}

}  // namespace kvr_download
