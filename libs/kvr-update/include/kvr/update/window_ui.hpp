#pragma once
// The update's windows (library kvr_update_gtk): the splash "正在更新" and the error box, drawn by
// GTK on a thread of their own. Without a display the log-only form stands in and never blocks.

#include <filesystem>
#include <memory>

#include "kvr/update/apply.hpp"

namespace kvr_update {

class WindowUi : public UpdateUi {
 public:
  // Ends the window thread and waits for it, so that the desktop shell can take GTK over; a
  // process that ends right after the update needs no call.
  virtual void shut_down() = 0;
};

// Nothing starts until a window is asked for.
[[nodiscard]] std::unique_ptr<WindowUi> make_window_ui(std::filesystem::path apply_log);

// The splash's geometry at a scale in thousandths (1000 = 96 dpi), as it is drawn.
struct SplashLayout {
  int width = 0, height = 0, radius = 0;
  int title_top = 0, title_bottom = 0, text_top = 0, text_bottom = 0;
  int track_width = 0, track_height = 0, track_top = 0;
  int segment = 0, step = 0;
};
[[nodiscard]] SplashLayout splash_layout(unsigned scale);
// Where the moving segment stands at `tick`: its left offset on the track and its length.
struct SegmentSpan {
  int x = 0, length = 0;
};
[[nodiscard]] SegmentSpan segment_at(const SplashLayout& layout, unsigned long long tick);

}  // namespace kvr_update
