/*
 * Shares a fixed number of bytes among holders and makes them queue when it runs short. Take and
 * GrowTo go through Acquire, which joins one of two queues and sleeps until Serve marks its entry
 * granted, its context ends or its time is up. Release gives bytes back and runs Serve again. The
 * counters and queues are guarded by mu_, while a Grant's own fields are not locked.
 */
#include "base/memory_budget.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/duration.h"

namespace base {

std::string MemoryRefusal::Text() const {
  if (never_fits) {
    return fmt::format("{} bytes of memory are needed, more than the limit of {} bytes", wanted,
                       limit);
  }
  return fmt::format("{} bytes of memory did not come free within {} (limit {} bytes)", wanted,
                     FormatDuration(waited), limit);
}

MemoryBudget::MemoryBudget(std::size_t limit, std::chrono::nanoseconds most_wait)
    : limit_(limit), most_wait_(most_wait) {}

void MemoryBudget::OnEmptied(std::size_t after, std::function<void()> emptied) {
  emptied_after_ = after;
  emptied_ = std::move(emptied);
}

Result<MemoryBudget::Grant> MemoryBudget::Take(const Context& ctx, std::size_t bytes) {
  if (Error err = Acquire(ctx, 0, bytes)) return Fail(err);
  return Grant(this, bytes);
}

std::size_t MemoryBudget::InUse() const {
  std::lock_guard lock(mu_);
  return in_use_;
}

std::size_t MemoryBudget::Waiting() const {
  std::lock_guard lock(mu_);
  return growing_.size() + new_.size();
}

std::uint64_t MemoryBudget::NeverFit() const {
  std::lock_guard lock(mu_);
  return never_fit_;
}

std::uint64_t MemoryBudget::WaitedTooLong() const {
  std::lock_guard lock(mu_);
  return waited_too_long_;
}

Error MemoryBudget::Acquire(const Context& ctx, std::size_t held, std::size_t more) {
  if (more == 0) return {};
  std::unique_lock lock(mu_);
  // Subtracting from the limit avoids overflow in held + more. With a limit of 100 and 50 held, 51
  // more is refused even when the budget is otherwise idle.
  if (more > limit_ - std::min(held, limit_)) {
    ++never_fit_;
    return Error::Of(MemoryRefusal{.never_fits = true, .wanted = held + more, .limit = limit_});
  }
  // Holders asking for more go first: what they hold comes free once they can finish.
  std::list<Waiter>& queue = held > 0 ? growing_ : new_;
  // Even a request that fits joins the queue first, so it cannot overtake earlier ones. List
  // iterators stay valid while other threads add and remove their entries.
  const auto me = queue.insert(queue.end(), Waiter{.more = more});
  Serve();
  if (!me->granted) {
    const auto since = Context::Clock::now();
    // Taking mu_ keeps the notification from falling between a waiter's check and its sleep, where
    // it would be lost.
    const Subscription wake = ctx.OnDone([this] {
      std::lock_guard relock(mu_);
      changed_.notify_all();
    });
    changed_.wait_until(lock, since + most_wait_, [&] { return me->granted || ctx.Done(); });
    // A grant made by now counts even if the context has ended too, since its bytes are already in
    // in_use_.
    if (!me->granted) {
      queue.erase(me);
      Serve();  // those behind may fit now
      if (ctx.Done()) return ctx.Err();
      ++waited_too_long_;
      return Error::Of(MemoryRefusal{.never_fits = false,
                                     .wanted = held + more,
                                     .limit = limit_,
                                     .waited = Context::Clock::now() - since});
    }
  }
  queue.erase(me);
  return {};
}

void MemoryBudget::Release(std::size_t bytes) {
  if (bytes == 0) return;
  bool emptied = false;
  {
    std::lock_guard lock(mu_);
    in_use_ -= bytes;
    Serve();
    // Checked after Serve, so bytes passed straight on to a waiter do not count as emptied.
    if (in_use_ == 0 && emptied_ && handed_out_ >= emptied_after_) {
      handed_out_ = 0;
      emptied = true;
    }
  }
  // Called after unlocking, so the callback may use the budget itself.
  if (emptied) emptied_();
}

void MemoryBudget::Serve() {
  bool granted = false;
  for (std::list<Waiter>* queue : {&growing_, &new_}) {
    for (Waiter& waiter : *queue) {
      if (waiter.granted) continue;
      // in_use_ never exceeds limit_, so this cannot wrap. Returning ends both queues: a growing
      // holder that does not fit holds back new ones too.
      if (waiter.more > limit_ - in_use_) {
        if (granted) changed_.notify_all();
        return;  // in order: nobody passes the first that does not fit
      }
      in_use_ += waiter.more;
      handed_out_ += waiter.more;
      waiter.granted = true;
      granted = true;
    }
  }
  if (granted) changed_.notify_all();
}

MemoryBudget::Grant::Grant(Grant&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Grant& MemoryBudget::Grant::operator=(Grant&& other) noexcept {
  if (this != &other) {
    ShrinkTo(0);
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

Error MemoryBudget::Grant::GrowTo(const Context& ctx, std::size_t bytes) {
  if (bytes <= bytes_) return {};
  if (budget_ != nullptr) {
    // bytes_ changes only after this succeeds, and only the difference is asked for.
    if (Error err = budget_->Acquire(ctx, bytes_, bytes - bytes_)) return err;
  }
  bytes_ = bytes;
  return {};
}

// The total held stays the same, so the budget is not involved.
MemoryBudget::Grant MemoryBudget::Grant::Split(std::size_t bytes) {
  const std::size_t moved = std::min(bytes, bytes_);
  bytes_ -= moved;
  return Grant(budget_, moved);
}

void MemoryBudget::Grant::ShrinkTo(std::size_t bytes) {
  if (bytes >= bytes_) return;
  if (budget_ != nullptr) budget_->Release(bytes_ - bytes);
  bytes_ = bytes;
}

}  // namespace base
