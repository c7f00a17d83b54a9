#include "kvr/launch/monitor.hpp"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/core.h>

namespace kvr_launch {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Everything that can end the monitor's wait lands here, on the monitor's strand: the timer is
// cancelled to wake it, and the monitor then looks at every source in its fixed order.
struct Waker {
  explicit Waker(const asio::any_io_executor& ex) : timer(ex), ended(ex) {}
  asio::steady_timer timer;
  asio::posix::stream_descriptor ended;  // the process's pidfd, readable once it has ended
  bool end_ready = false;
  bool receive_armed = false;                    // a wait for the next line is under way
  std::optional<OutputReceiver::Item> received;  // what that wait brought

  void arm_end() {
    ended.async_wait(asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code& ec) {
      if (ec == asio::error::operation_aborted) return;
      end_ready = true;
      timer.cancel();
    });
  }
};

void deliver(const EmitLaunchEvent& emit, LaunchEvent event) {
  if (!emit) return;
  try {
    emit(event);
  } catch (...) {
    // A failed delivery never changes the launch.
  }
}

}  // namespace

bool is_game_ready_line(std::string_view text) noexcept {
  if (text.find("Created") != std::string_view::npos && text.find("textures") != std::string_view::npos &&
      text.find("-atlas") != std::string_view::npos)
    return true;
  return text.find("Found animation info") != std::string_view::npos;
}

asio::awaitable<LaunchStatus> watch_game_session(GameProcess process, SessionFacts facts,
                                                 std::stop_token stop, EmitLaunchEvent emit,
                                                 MonitorTimings timings, std::vector<std::string> secrets) {
  const auto ex = co_await asio::this_coro::executor;
  const Clock::time_point started = Clock::now();
  const Clock::time_point deadline = started + timings.ready_after;
  bool kill_requested = false;
  bool output_open = true;
  bool running_reported = false;
  std::optional<std::expected<GameExit, std::string>> end;
  Clock::time_point ended_at{};
  Clock::time_point drain_until = Clock::time_point::max();

  // Shared with the wake-ups posted from other threads, which may outlive this frame.
  auto waker = std::make_shared<Waker>(ex);
  auto wake = [weak = std::weak_ptr<Waker>(waker), ex] {
    asio::post(ex, [weak] {
      if (auto w = weak.lock()) w->timer.cancel();
    });
  };
  const int pidfd = ::dup(process.pidfd());
  if (pidfd >= 0) {
    waker->ended.assign(pidfd);
    waker->arm_end();
  } else {
    waker->end_ready = true;  // no way to wait: collect at once, which reports the failure
  }
  // The next line (or the end) once the queue is empty: it lands on this strand and wakes the loop.
  auto arm_output = [&] {
    waker->receive_armed = true;
    process.output().receive_next([weak = std::weak_ptr<Waker>(waker), ex](OutputReceiver::Item item) {
      asio::post(ex, [weak, item = std::move(item)]() mutable {
        if (auto w = weak.lock()) {
          w->receive_armed = false;
          w->received = std::move(item);
          w->timer.cancel();
        }
      });
    });
  };
  std::stop_callback<std::function<void()>> on_stop(stop, std::function<void()>(wake));

  auto running_status = [&] {
    return LaunchStatus{facts.session_id, facts.version_id, LaunchPhase::Running, std::string(kRunningMessage),
                        std::nullopt, duration_ms(Clock::now() - started), facts.java_path, facts.java_major};
  };

  for (;;) {
    const Clock::time_point now = Clock::now();
    if (!kill_requested && stop.stop_requested()) {
      kill_requested = true;
      (void)process.kill_group();  // a refused termination is not tried again
      continue;
    }
    if (!end && !running_reported && now >= deadline) {
      running_reported = true;
      deliver(emit, LaunchEvent{running_status()});
      continue;
    }
    if (output_open && !waker->receive_armed) {
      OutputReceiver::Item item = OutputReceiver::Empty{};
      if (waker->received) {
        item = std::move(*waker->received);
        waker->received.reset();
      } else {
        item = process.output().try_receive();
      }
      if (auto* line = std::get_if<OutputLine>(&item)) {
        if (!running_reported && is_game_ready_line(line->text)) {
          running_reported = true;
          deliver(emit, LaunchEvent{running_status()});
        }
        std::string text = secrets.empty() ? std::move(line->text) : mask_secrets(std::move(line->text), secrets);
        deliver(emit, LaunchEvent{LaunchLog{facts.session_id, std::string(output_stream_page_name(line->stream)),
                                            std::move(text)}});
        continue;
      }
      if (std::holds_alternative<OutputReceiver::Ended>(item)) {
        output_open = false;
        continue;
      }
      arm_output();
    }
    if (!end && waker->end_ready) {
      waker->end_ready = false;
      end = process.try_collect();
      if (!end) {
        waker->arm_end();  // woken early: wait again
      } else {
        ended_at = now;
        drain_until = now + timings.drain_limit;
      }
      continue;
    }
    if (end && (!output_open || now >= drain_until)) break;

    Clock::time_point wake_at = Clock::time_point::max();
    if (!end && !running_reported) wake_at = deadline;
    if (end) wake_at = std::min(wake_at, drain_until);
    waker->timer.expires_at(wake_at);
    (void)co_await waker->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }

  LaunchStatus final_status{facts.session_id, facts.version_id, LaunchPhase::Failed, {}, std::nullopt,
                            duration_ms(ended_at - started), std::nullopt, std::nullopt};
  if (!end->has_value()) {
    final_status.message = fmt::format("等待游戏进程时出错：{}", end->error());
  } else if (kill_requested || stop.stop_requested()) {
    final_status.phase = LaunchPhase::Cancelled;
    final_status.message = std::string(kCancelledMessage);
    final_status.exit_code = (*end)->code;
  } else {
    final_status.phase = (*end)->code == 0 && !(*end)->signal ? LaunchPhase::Exited : LaunchPhase::Failed;
    final_status.message = game_exit_message(**end);
    final_status.exit_code = (*end)->code;
  }
  co_return final_status;
}

}  // namespace kvr_launch
