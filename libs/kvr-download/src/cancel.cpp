/*
 * Keeps a one-way cancelled flag and the callbacks to run when it is set. Registering and
 * cancelling meet under one mutex, so a callback is either stored in time for cancel() to take or
 * runs at once.
 */
#include "kvr/download/cancel.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace kvr_download {

struct CancelToken::State {
  std::atomic<bool> cancelled{false};
  std::mutex lock;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, Callback> callbacks;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  std::map<std::uint64_t, Callback> callbacks;
  {
    std::lock_guard guard(state_->lock);
    if (state_->cancelled.exchange(true)) return;
    // Taken out under the lock but run after it, so a callback may call on_cancel() or forget() on
    // this token without deadlock.
    callbacks.swap(state_->callbacks);
  }
  for (auto& [id, callback] : callbacks) callback();
}

bool CancelToken::is_cancelled() const noexcept { return state_->cancelled.load(std::memory_order_acquire); }

std::uint64_t CancelToken::on_cancel(Callback callback) const {
  {
    std::lock_guard guard(state_->lock);
    if (!state_->cancelled.load()) {
      auto id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(callback));
      return id;
    }
  }
  // Ids start at 1, so the 0 returned here matches no stored callback.
  callback();
  return 0;
}

void CancelToken::forget(std::uint64_t id) const {
  Callback dropped;
  {
    std::lock_guard guard(state_->lock);
    auto it = state_->callbacks.find(id);
    if (it == state_->callbacks.end()) return;
    dropped = std::move(it->second);
    state_->callbacks.erase(it);
  }
}

}  // namespace kvr_download
