// The splash's geometry at the common screen scales and the path of its moving segment.
#include <gtest/gtest.h>

#include <array>

#include "kvr/update/window_ui.hpp"

namespace kvr_update {
namespace {

TEST(SplashLayout, ScalesEveryLengthAndKeepsTheStepAtLeastEight) {
  struct Case {
    unsigned scale;
    SplashLayout expected;
  };
  const Case cases[] = {
      {1000, {420, 190, 18, 46, 84, 88, 112, 260, 4, 132, 88, 14}},
      {1250, {525, 238, 23, 58, 105, 110, 140, 325, 5, 165, 110, 18}},
      {1500, {630, 285, 27, 69, 126, 132, 168, 390, 6, 198, 132, 21}},
      {1041, {437, 198, 19, 48, 87, 92, 117, 271, 4, 137, 92, 15}},  // 100 dpi, remainder dropped
      {500, {210, 95, 9, 23, 42, 44, 56, 130, 2, 66, 44, 8}},         // a step of 7 becomes 8
  };
  for (const auto& c : cases) {
    const SplashLayout l = splash_layout(c.scale);
    const SplashLayout& e = c.expected;
    EXPECT_EQ((std::array{l.width, l.height, l.radius, l.title_top, l.title_bottom, l.text_top, l.text_bottom,
                          l.track_width, l.track_height, l.track_top, l.segment, l.step}),
              (std::array{e.width, e.height, e.radius, e.title_top, e.title_bottom, e.text_top, e.text_bottom,
                          e.track_width, e.track_height, e.track_top, e.segment, e.step}))
        << c.scale;
  }
}

TEST(SplashLayout, SegmentRunsAcrossTheTrackAndBack) {
  const SplashLayout l = splash_layout(1000);  // track 260, segment 88, step 14, cycle 696
  struct Case {
    unsigned long long tick;
    int x, length;
  };
  const Case cases[] = {
      {0, 0, 88},      // rests at the left end at full length
      {6, 0, 88},      // p = 84 < 88
      {10, 52, 88},    // p = 140
      {20, 192, 68},   // p = 280: shrinking into the right end
      {24, 248, 12},   // p = 336
      {25, 258, 2},    // p = 350 is past 348, so it counts back: 696 - 350 = 346
      {50, 0, 88},     // p = 700 mod 696 = 4
  };
  for (const auto& c : cases) {
    const SegmentSpan s = segment_at(l, c.tick);
    EXPECT_EQ(s.x, c.x) << c.tick;
    EXPECT_EQ(s.length, c.length) << c.tick;
  }
}

}  // namespace
}  // namespace kvr_update
