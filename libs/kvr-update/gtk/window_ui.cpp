/*
 * Shows the update splash and error dialogs with GTK, which lives on a thread of its own while
 * callers stay on theirs. The first splash or error starts that thread; after that, work reaches
 * it as idle jobs queued by invoke, and callers needing an answer wait on a future. A timer on the
 * GTK thread advances a tick and asks for a redraw, and draw turns the tick into a bar position
 * through segment_at. When GTK cannot run, errors go to the log-only fallback. shut_down stops the
 * loop before it joins the thread.
 */
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "kvr/update/window_ui.hpp"

namespace kvr_update {
namespace {

int scaled(unsigned scale, int length) {
  // Scale is in thousandths: 1500 turns 420 into 630. The clamp comes before the cast because
  // converting a double outside int's range is undefined.
  const double v = std::round(static_cast<double>(scale) / 1000.0 * length);
  return static_cast<int>(std::clamp(v, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

void rgb(cairo_t* cr, int r, int g, int b) { cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0); }

void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
  // The radius is capped at half the shorter side, so a bar 4 high gets round ends of radius 2 and
  // a very short one does not fold over itself.
  r = std::min({r, w / 2, h / 2});
  // Without a new sub-path cairo would draw a line from the previous current point to the first
  // arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

void centred_text(cairo_t* cr, int width, int top, int bottom, const char* text, int px, int weight) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK SC");
  // An absolute size is not multiplied by the screen's font resolution; px is already scaled by
  // the caller, so a point size would be scaled twice.
  pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
  pango_font_description_set_weight(font, static_cast<PangoWeight>(weight));
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text, -1);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  cairo_move_to(cr, (width - w) / 2.0, top + (bottom - top - h) / 2.0);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
}

class GtkWindowUi final : public WindowUi {
 public:
  explicit GtkWindowUi(std::filesystem::path log) : fallback_(std::move(log)) {}
  ~GtkWindowUi() override {
    // The thread is never joined here: a process that ends takes it along.
    if (thread_.joinable()) thread_.detach();
  }

  bool start_splash() override {
    if (!ensure_thread()) return false;
    // The promise is shared with the job because the wait can end after two seconds while the job
    // is still queued; its later set_value needs a live object.
    auto report = std::make_shared<std::promise<bool>>();
    auto answer = report->get_future();
    invoke([this, report] { report->set_value(create_splash()); });
    return answer.wait_for(std::chrono::seconds(2)) == std::future_status::ready && answer.get();
  }

  void close_splash() override {
    if (!running_) return;
    invoke([this] {
      // Tested inside the job since splash_ belongs to the GTK thread. The destroy handler clears
      // it, so a second close does nothing.
      if (splash_) gtk_widget_destroy(splash_);
    });
  }

  // Blocks the caller until the dialog is dismissed. It must not be called on the GTK thread,
  // which would then wait for a job only it can run.
  void show_error(std::string_view caption, std::string_view text) override {
    if (!ensure_thread()) {
      fallback_.show_error(caption, text);
      return;
    }
    auto dismissed = std::make_shared<std::promise<void>>();
    auto done = dismissed->get_future();
    invoke([caption = std::string(caption), text = std::string(text), dismissed] {
      // The message goes in as an argument to "%s", so percent signs in it are shown as they are.
      GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                              text.c_str());
      gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
      gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
      gtk_dialog_run(GTK_DIALOG(box));
      gtk_widget_destroy(box);
      dismissed->set_value();
    });
    done.wait();
  }

  void shut_down() override {
    if (!thread_.joinable()) return;
    // The quit has to be queued before the join, or the join would wait for a loop that never
    // ends. If GTK failed to start, the thread has already returned and only needs joining.
    if (running_) invoke([] { gtk_main_quit(); });
    thread_.join();
    running_ = false;
  }

 private:
  // The GTK thread: GTK is set up and run there, and only there.
  bool ensure_thread() {
    std::lock_guard guard(start_lock_);
    // A joinable thread means a start was already tried. Its result is returned again, so a failed
    // GTK setup is not repeated.
    if (thread_.joinable()) return running_;
    // No display at all: nothing to try, and nothing that could wait.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) return false;
    std::promise<bool> ready;
    auto up = ready.get_future();
    try {
      thread_ = std::thread([this, ready = std::move(ready)]() mutable {
        if (!gtk_init_check(nullptr, nullptr)) {
          ready.set_value(false);
          return;
        }
        ready.set_value(true);
        gtk_main();
      });
    } catch (const std::system_error&) {
      return false;
    }
    // Waits until the new thread has reported whether GTK came up.
    running_ = up.get();
    return running_;
  }

  // g_idle_add takes a plain function and one pointer, so the callable is moved to the heap and
  // the job owns and deletes it. G_SOURCE_REMOVE makes it run once.
  template <class F>
  void invoke(F f) {
    auto* job = new F(std::move(f));
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<F> owned(static_cast<F*>(data));
          (*owned)();
          return G_SOURCE_REMOVE;
        },
        job);
  }

  bool create_splash() {
    GdkScreen* screen = gdk_screen_get_default();
    const double dpi = screen ? gdk_screen_get_resolution(screen) : -1;
    // A resolution of 144 gives 1500; an unknown one, reported as -1, falls back to 1000, which is
    // 96 dpi.
    const unsigned scale = dpi > 0 ? static_cast<unsigned>(dpi * 1000 / 96) : 1000;
    scale_ = scale;
    layout_ = splash_layout(scale);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) return false;
    gtk_window_set_title(GTK_WINDOW(window), "Kavrel");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), layout_.width, layout_.height);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, layout_.width, layout_.height);
    gtk_container_add(GTK_CONTAINER(window), area);
    g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer self) -> gboolean {
                       static_cast<GtkWindowUi*>(self)->draw(w, cr);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* ui = static_cast<GtkWindowUi*>(self);
                       ui->splash_ = nullptr;
                       // The timer callback holds a bare pointer to the drawing area, so it must
                       // stop when the window goes, however it was closed.
                       if (ui->timer_) g_source_remove(ui->timer_);
                       ui->timer_ = 0;
                     }),
                     this);
    splash_ = window;
    gtk_widget_show_all(window);
    timer_ = g_timeout_add(40, +[](gpointer data) -> gboolean {
      auto* area = static_cast<GtkWidget*>(data);
      ++*static_cast<std::atomic<unsigned long long>*>(g_object_get_data(G_OBJECT(area), "tick"));
      gtk_widget_queue_draw(area);
      return G_SOURCE_CONTINUE;
    }, area);
    // Setting this after the timer is created is in time: the callback cannot run before this
    // function returns to the main loop.
    g_object_set_data(G_OBJECT(area), "tick", &tick_);
    return true;
  }

  void draw(GtkWidget* area, cairo_t* cr) {
    const int w = gtk_widget_get_allocated_width(area);
    const auto& l = layout_;
    rgb(cr, 251, 248, 241);
    cairo_paint(cr);
    rgb(cr, 58, 48, 9);
    centred_text(cr, w, l.title_top, l.title_bottom, "Kavrel", scaled(scale_, 22), 600);
    rgb(cr, 138, 122, 74);
    centred_text(cr, w, l.text_top, l.text_bottom, "正在更新", scaled(scale_, 14), 400);
    const int x0 = (w - l.track_width) / 2;
    rgb(cr, 239, 231, 210);
    rounded(cr, x0, l.track_top, l.track_width, l.track_height, l.track_height / 2.0);
    cairo_fill(cr);
    // At normal scale the track starts at x0 = (420 - 260) / 2 = 80, and the span is relative to
    // that.
    const SegmentSpan span = segment_at(l, tick_.load());
    rgb(cr, 201, 162, 39);
    rounded(cr, x0 + span.x, l.track_top, span.length, l.track_height, l.track_height / 2.0);
    cairo_fill(cr);
  }

  LogOnlyUi fallback_;
  std::mutex start_lock_;
  std::thread thread_;
  // Atomic because close_splash and shut_down read it without start_lock_.
  std::atomic<bool> running_{false};
  GtkWidget* splash_ = nullptr;  // the GTK thread's
  guint timer_ = 0;
  SplashLayout layout_;
  unsigned scale_ = 1000;
  std::atomic<unsigned long long> tick_{0};
};

}  // namespace

SplashLayout splash_layout(unsigned scale) {
  // Every length at 96 dpi, scaled the same way.
  static constexpr std::pair<int SplashLayout::*, int> kLengths[] = {
      {&SplashLayout::width, 420},       {&SplashLayout::height, 190},       {&SplashLayout::radius, 18},
      {&SplashLayout::title_top, 46},    {&SplashLayout::title_bottom, 84},  {&SplashLayout::text_top, 88},
      {&SplashLayout::text_bottom, 112}, {&SplashLayout::track_width, 260},  {&SplashLayout::track_height, 4},
      {&SplashLayout::track_top, 132},   {&SplashLayout::segment, 88},       {&SplashLayout::step, 14}};
  SplashLayout l;
  for (const auto& [member, length] : kLengths) l.*member = scaled(scale, length);
  // Keeps the bar moving at small scales: 500 gives a step of 7, which is raised to 8.
  if (l.step < 9) l.step = 8;
  return l;
}

SegmentSpan segment_at(const SplashLayout& l, unsigned long long tick) {
  const long long a = l.track_width, e = l.segment;
  // One period is a trip there and back. At normal scale it is 2 * (260 + 88) = 696.
  const long long period = 2 * (a + e);
  if (period <= 0) return {};
  // Reducing the tick first keeps the product small without changing the remainder, so a huge tick
  // cannot overflow it.
  long long p = static_cast<long long>((tick % static_cast<unsigned long long>(period)) *
                                       static_cast<unsigned long long>(l.step) % static_cast<unsigned long long>(period));
  // The second half runs backwards: tick 30 gives 420, past 348, so p becomes 696 - 420 = 276.
  if (p > a + e) p = period - p;
  const long long x = std::max(0LL, p - e);
  const long long len = std::max(0LL, std::min(a - x, e));
  return {static_cast<int>(x), static_cast<int>(len)};
}

// Creating the object starts no thread and needs no display; both wait for the first splash or
// error.
std::unique_ptr<WindowUi> make_window_ui(std::filesystem::path apply_log) {
  return std::make_unique<GtkWindowUi>(std::move(apply_log));
}

}  // namespace kvr_update
