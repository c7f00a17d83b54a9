#pragma once
// A clonable one-shot cancellation signal: every copy sees the same state.

#include <cstdint>
#include <functional>
#include <memory>

namespace kvr_download {

class CancelToken {
 public:
  using Callback = std::function<void()>;

  CancelToken();

  // Fires the signal once; later calls do nothing. Callbacks run on the calling thread, after
  // the state is marked, outside the token's lock.
  void cancel() const;
  [[nodiscard]] bool is_cancelled() const noexcept;

  // Registers a callback that runs once when the token fires. When it has already fired the
  // callback runs at once and 0 is returned; otherwise the id for `forget`.
  [[nodiscard]] std::uint64_t on_cancel(Callback callback) const;
  // Drops a registered callback that has not run yet.
  void forget(std::uint64_t id) const;

  friend bool operator==(const CancelToken& a, const CancelToken& b) noexcept { return a.state_ == b.state_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Keeps a callback registered for its own lifetime.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(const CancelToken& token, CancelToken::Callback callback)
      : token_(std::make_unique<CancelToken>(token)), id_(token.on_cancel(std::move(callback))) {}
  CancelRegistration(CancelRegistration&&) noexcept = default;
  CancelRegistration& operator=(CancelRegistration&& other) noexcept {
    reset();
    token_ = std::move(other.token_);
    id_ = other.id_;
    return *this;
  }
  ~CancelRegistration() { reset(); }
  void reset() {
    if (token_ && id_ != 0) token_->forget(id_);
    token_.reset();
    id_ = 0;
  }

 private:
  std::unique_ptr<CancelToken> token_;
  std::uint64_t id_ = 0;
};

}  // namespace kvr_download
