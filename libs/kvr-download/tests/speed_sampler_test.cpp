/*
 * Feeds SpeedSampler byte totals with made-up time points, so no test has to sleep and the
 * expected rates are exact. Samples go in with rising times, 250 ms apart in the long runs, and
 * the answer is a smoothed rate or nothing.
 */
#include <gtest/gtest.h>

#include "kvr/download/speed_sampler.hpp"

namespace kvr_download {
namespace {

using Clock = SpeedSampler::Clock;
using std::chrono::milliseconds;

constexpr auto kWindow = std::chrono::seconds(4);

TEST(SpeedSampler, SteadyGrowthReportsTheRateFromTheSecondSample) {
  auto t0 = Clock::now();
  SpeedSampler s(kWindow, t0);
  EXPECT_EQ(s.add_sample(0, t0), std::nullopt);
  // 262144 bytes per 250 ms is 1048576 bytes per second. The first sample had no earlier one to
  // measure against.
  for (int i = 1; i < 40; ++i) EXPECT_EQ(s.add_sample(262144ull * i, t0 + milliseconds(250 * i)), 1048576u) << i;
  // A 4 s window spans 16 steps of 250 ms, so old samples must be dropped for the count to stay
  // this low after 40 of them.
  EXPECT_LE(s.sample_count(), 18u);
}

TEST(SpeedSampler, StallDecaysAndEndsInNone) {
  auto t0 = Clock::now();
  SpeedSampler s(kWindow, t0);
  for (int i = 0; i < 12; ++i) (void)s.add_sample(262144ull * i, t0 + milliseconds(250 * i));
  std::optional<std::uint64_t> last;
  std::optional<std::uint64_t> previous;
  int at = 12;
  for (; at <= 40; ++at) {
    auto r = s.add_sample(2883584, t0 + milliseconds(250 * at));
    if (at <= 15) {  // 3.0 s to 3.75 s: the window still covers the growth
      ASSERT_TRUE(r);
      EXPECT_LT(*r, 1048576u);
      EXPECT_GT(*r, 500000u);
    }
    // From 4.25 s on, each result is 0.7 of the one before, so the new measurement adds nothing.
    if (at >= 17 && r && previous) {
      EXPECT_NEAR(static_cast<double>(*r), 0.7 * static_cast<double>(*previous), 1.0);
    }
    if (!r) break;
    previous = r;
    last = r;
  }
  EXPECT_EQ(at, 34);  // 8.5 s
  // The next step would be about 1009, below the 1024 that is still reported in the slow-growth
  // test, so the answer becomes none.
  EXPECT_EQ(last, 1441u);
}

TEST(SpeedSampler, ShortSpansAndSlowGrowthReportNothing) {
  auto t0 = Clock::now();
  SpeedSampler a(kWindow, t0);
  EXPECT_EQ(a.add_sample(1000, t0), std::nullopt);
  EXPECT_EQ(a.add_sample(200000, t0 + milliseconds(100)), std::nullopt);

  SpeedSampler exact(kWindow, t0);
  SpeedSampler slow(kWindow, t0);
  // 256 bytes per step is 1024 per second and is reported; 225 per step is 900 and is not.
  for (int i = 0; i < 30; ++i) {
    auto r = exact.add_sample(256ull * i, t0 + milliseconds(250 * i));
    if (i >= 1) {
      EXPECT_EQ(r, 1024u);
    }
    EXPECT_EQ(slow.add_sample(225ull * i, t0 + milliseconds(250 * i)), std::nullopt);
  }
}

// The total falls from 5000000 to 4000000, as it can when a rejected delivery is taken back. The
// sampler keeps that one sample as its new start instead of computing a negative rate.
TEST(SpeedSampler, ACountGoingBackRestartsTheMeasurement) {
  auto t0 = Clock::now();
  SpeedSampler s(kWindow, t0);
  for (int i = 0; i <= 8; ++i) (void)s.add_sample(625000ull * i, t0 + milliseconds(250 * i));
  EXPECT_EQ(s.add_sample(4000000, t0 + milliseconds(2250)), std::nullopt);
  EXPECT_EQ(s.sample_count(), 1u);
  EXPECT_EQ(s.smoothed(), 0);
}

}  // namespace
}  // namespace kvr_download
