/*
 * Returns a copy of the timings with durations multiplied by one factor, leaving the original
 * unchanged.
 */
#include "kvr/net/timings.hpp"

namespace kvr_net {
namespace {

template <class D>
D scale(D d, double factor) {
  // With an integer rep the cast drops the fraction: 5 ticks at 0.5 become 2, and 1 becomes 0.
  return D(static_cast<typename D::rep>(static_cast<double>(d.count()) * factor));
}

}  // namespace

NetTimings NetTimings::scaled(double factor) const {
  NetTimings t = *this;
  for (auto* d : {&t.connect_timeout, &t.overall_timeout, &t.retry_initial_delay, &t.attempt_timeout,
                  &t.head_start, &t.probe_head_start, &t.metadata_response_timeout,
                  &t.resource_response_timeout, &t.fast_threshold, &t.download_header_timeout,
                  &t.download_idle_timeout}) {
    *d = scale(*d, factor);
  }
  t.max_connection_age = scale(t.max_connection_age, factor);
  return t;
}

}  // namespace kvr_net
