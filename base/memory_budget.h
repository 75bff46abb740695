#pragma once

// Memory that every request of the process draws on for what it holds at once (the documents it
// reads), so that the process as a whole stays within one limit however many requests it serves.
// Memory is asked for before it is taken: what can never fit is refused at once; what does not fit
// now waits, in the order asked, for as long as its request lives and at most a bounded time.
// A holder that grows goes before holders still to come, since what it holds is freed sooner once
// it can finish.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace base {

// Why memory was not given: it can never fit under the limit, or it did not come free in time.
struct MemoryRefusal {
  bool never_fits = false;
  std::size_t wanted = 0;  // the bytes the holder would hold in all
  std::size_t limit = 0;
  std::chrono::nanoseconds waited{0};

  std::string Text() const;
};

class MemoryBudget {
 public:
  class Grant;

  // `limit` bytes in all; a holder waits at most `most_wait` for memory to come free.
  MemoryBudget(std::size_t limit, std::chrono::nanoseconds most_wait);
  // Every grant is gone by then.
  ~MemoryBudget() = default;
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // `bytes` for a new holder. Fails with a MemoryRefusal, or with `ctx`'s error once it ends while
  // waiting.
  [[nodiscard]] Result<Grant> Take(const Context& ctx, std::size_t bytes);

  // Calls `emptied` each time nothing is held any more after at least `after` bytes were handed
  // out since the last call (the process may give memory back to the system then). Called on the
  // thread that let go of the last bytes, outside the budget's lock. Set before the budget is
  // shared.
  void OnEmptied(std::size_t after, std::function<void()> emptied);

  std::size_t Limit() const { return limit_; }
  std::size_t InUse() const;
  // Holders waiting for memory now.
  std::size_t Waiting() const;
  // Holders refused because they could never fit, and because memory did not come free in time.
  std::uint64_t NeverFit() const;
  std::uint64_t WaitedTooLong() const;

 private:
  struct Waiter {
    std::size_t more;
    bool granted = false;
  };

  // `more` bytes beside the `held` ones of the asking holder.
  Error Acquire(const Context& ctx, std::size_t held, std::size_t more);
  void Release(std::size_t bytes);
  // Grants waiters from the front while they fit. Holds mu_.
  void Serve();

  const std::size_t limit_;
  const std::chrono::nanoseconds most_wait_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  // Guarded by mu_.
  std::size_t in_use_ = 0;
  std::list<Waiter> growing_;  // holders asking for more, first
  std::list<Waiter> new_;      // then new holders, each in the order asked
  std::uint64_t never_fit_ = 0;
  std::uint64_t waited_too_long_ = 0;
  std::size_t handed_out_ = 0;  // since `emptied_` was last called
  std::size_t emptied_after_ = 0;
  std::function<void()> emptied_;
};

// Bytes held of a budget, given back when the grant goes. The budget outlives its grants.
class MemoryBudget::Grant {
 public:
  // Holds nothing, of no budget.
  Grant() = default;
  Grant(Grant&& other) noexcept;
  Grant& operator=(Grant&& other) noexcept;
  ~Grant() { ShrinkTo(0); }

  std::size_t Bytes() const { return bytes_; }
  // Holds `bytes` in all from now on, waiting for what is more as Take does (a grant of no budget
  // just counts). Holds what it held on failure.
  [[nodiscard]] Error GrowTo(const Context& ctx, std::size_t bytes);
  // Gives back what it holds beyond `bytes`.
  void ShrinkTo(std::size_t bytes);
  // `bytes` of what it holds (all, if it holds less) as a grant of their own.
  Grant Split(std::size_t bytes);

 private:
  friend class MemoryBudget;
  Grant(MemoryBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}

  MemoryBudget* budget_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace base
