#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.h"

namespace base {

// A bounded hand-over between tasks. Send waits while the channel is full and Receive while it is
// empty; both give way at once when their context ends. With capacity 0 a sender waits until a
// receiver has taken its value. Safe for any number of senders and receivers.
template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // False when `ctx` ended first or the channel is closed; the value is then not delivered.
  bool Send(const Context& ctx, T value) {
    std::unique_lock lock(mu_);
    // A sender that finds the channel full waits until it is half empty, so that a fast sender
    // and a slow receiver hand over in runs instead of waking each other for every value.
    const bool room = WaitUntil(lock, ctx, not_full_, [&, full = false]() mutable {
      if (closed_) return true;
      if (!full && queue_.size() < std::max<std::size_t>(capacity_, 1)) return true;
      full = true;
      return queue_.size() <= ResumeAt();
    });
    if (!room || closed_) return false;
    const std::uint64_t ticket = Push(std::move(value));
    if (capacity_ > 0) return true;
    if (WaitUntil(lock, ctx, not_full_, [&] { return Taken(ticket); })) return true;
    if (Taken(ticket)) return true;  // taken just as the context ended
    // No receiver came: take this sender's own value back, wherever it stands in the queue (a
    // TrySend may have queued another behind it).
    queue_.erase(std::find_if(queue_.begin(), queue_.end(),
                              [ticket](const Item& item) { return item.ticket == ticket; }));
    not_full_.notify_all();
    return false;
  }

  // Never waits. At capacity 0 it succeeds only when a receiver is waiting.
  bool TrySend(T value) {
    std::lock_guard lock(mu_);
    const bool room =
        capacity_ > 0 ? queue_.size() < capacity_ : waiting_receivers_ > queue_.size();
    if (closed_ || !room) return false;
    Push(std::move(value));
    return true;
  }

  // The next value; nullopt when `ctx` ended, or when the channel is closed and drained.
  std::optional<T> Receive(const Context& ctx) {
    std::unique_lock lock(mu_);
    ++waiting_receivers_;
    const bool ready = WaitUntil(lock, ctx, not_empty_, [&] { return closed_ || !queue_.empty(); });
    --waiting_receivers_;
    if (!ready || queue_.empty()) return std::nullopt;
    std::optional<T> value(std::move(queue_.front().value));
    queue_.pop_front();
    if (capacity_ == 0 || queue_.size() <= ResumeAt()) not_full_.notify_all();
    return value;
  }

  // The next value if one is queued, without waiting.
  std::optional<T> TryReceive() {
    std::lock_guard lock(mu_);
    if (queue_.empty()) return std::nullopt;
    std::optional<T> value(std::move(queue_.front().value));
    queue_.pop_front();
    if (capacity_ == 0 || queue_.size() <= ResumeAt()) not_full_.notify_all();
    return value;
  }

  // Values already queued can still be received; later sends fail.
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

 private:
  // A queued value and the number of its Send, which tells its sender whether it was taken.
  struct Item {
    std::uint64_t ticket;
    T value;
  };

  std::uint64_t Push(T value) {
    const std::uint64_t ticket = ++last_ticket_;
    queue_.push_back(Item{ticket, std::move(value)});
    not_empty_.notify_one();
    return ticket;
  }

  // How far a full channel drains before its waiting senders go on.
  std::size_t ResumeAt() const { return capacity_ / 2; }

  // Receivers take from the front and tickets grow towards the back, so a value is gone once the
  // front holds a later one. (Only its own sender removes a value from elsewhere.)
  bool Taken(std::uint64_t ticket) const {
    return queue_.empty() || queue_.front().ticket > ticket;
  }

  // Waits for `ready`; false when the context ended first. The context is checked before `ready`,
  // so an ended context wins even when the channel could go on.
  template <class Ready>
  bool WaitUntil(std::unique_lock<std::mutex>& lock, const Context& ctx,
                 std::condition_variable& cv, Ready ready) {
    for (;;) {
      if (ctx.Done()) return false;
      if (ready()) return true;
      lock.unlock();
      {
        Subscription wake = ctx.OnDone([this] {
          std::lock_guard relock(mu_);
          not_empty_.notify_all();
          not_full_.notify_all();
        });
        lock.lock();
        while (!ready() && !ctx.Done()) cv.wait(lock);
        // The wake-up callback takes mu_, so it is released without holding mu_; the state is
        // checked again afterwards.
        lock.unlock();
      }
      lock.lock();
    }
  }

  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<Item> queue_;
  std::uint64_t last_ticket_ = 0;
  std::size_t waiting_receivers_ = 0;
  bool closed_ = false;
};

}  // namespace base
