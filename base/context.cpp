#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace base {

const Error kCanceled = Error::New("context canceled");
const Error kDeadlineExceeded = Error::New("context deadline exceeded");

namespace context_internal {

struct ValueNode {
  std::shared_ptr<const ValueNode> parent;
  const void* key;
  std::shared_ptr<const void> value;
};

// The shared state of one cancellable context and all copies of it.
class CancelScope : public std::enable_shared_from_this<CancelScope> {
 public:
  using Clock = Context::Clock;

  explicit CancelScope(std::optional<Clock::time_point> deadline) : deadline_(deadline) {}
  ~CancelScope();

  // Links this scope to its parent (so it ends with it) and to the deadline timer.
  void Attach(std::shared_ptr<CancelScope> parent);

  bool Done();
  Error Err();
  std::optional<Clock::time_point> Deadline() const { return deadline_; }
  bool WaitUntil(std::optional<Clock::time_point> until);

  void Cancel(const Error& reason);

  // Returns 0 when the scope had already ended (then `fn` has run on this thread).
  std::uint64_t Subscribe(std::function<void()> fn);
  // Removes a callback; with `wait`, also waits while another thread runs it.
  void Unsubscribe(std::uint64_t id, bool wait);

 private:
  bool PastDeadline() const { return deadline_ && Clock::now() >= *deadline_; }

  const std::optional<Clock::time_point> deadline_;
  std::atomic<bool> done_{false};

  std::mutex mu_;
  std::condition_variable cv_;
  Error err_;
  std::map<std::uint64_t, std::function<void()>> callbacks_;
  std::uint64_t next_id_ = 1;
  std::uint64_t running_id_ = 0;
  std::thread::id running_thread_;

  std::shared_ptr<CancelScope> parent_;
  std::uint64_t parent_subscription_ = 0;
  std::uint64_t timer_key_ = 0;
};

// Ends contexts whose deadline has passed, on one background thread. The instance is never
// destroyed: contexts may be in use on other threads while the process exits.
class DeadlineTimer {
 public:
  static DeadlineTimer& Instance() {
    static DeadlineTimer* timer = new DeadlineTimer();
    return *timer;
  }

  std::uint64_t Schedule(Context::Clock::time_point when, std::weak_ptr<CancelScope> scope) {
    std::lock_guard lock(mu_);
    const std::uint64_t key = ++last_key_;
    const bool earliest = entries_.empty() || when < entries_.begin()->first.first;
    entries_.emplace(std::make_pair(when, key), std::move(scope));
    if (earliest) cv_.notify_one();
    return key;
  }

  void Remove(Context::Clock::time_point when, std::uint64_t key) {
    std::lock_guard lock(mu_);
    entries_.erase(std::make_pair(when, key));
  }

 private:
  DeadlineTimer() {
    std::thread([this] { Loop(); }).detach();
  }

  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (entries_.empty()) {
        cv_.wait(lock);
        continue;
      }
      const auto first = entries_.begin();
      // A copy: the entry may be removed while this thread waits.
      const Context::Clock::time_point due_at = first->first.first;
      if (Context::Clock::now() < due_at) {
        cv_.wait_until(lock, due_at);
        continue;
      }
      std::weak_ptr<CancelScope> due = std::move(first->second);
      entries_.erase(first);
      lock.unlock();
      if (auto scope = due.lock()) scope->Cancel(deadline_exceeded_);
      lock.lock();
    }
  }

  // A share of the sentinel's chain of its own: the sentinel is destroyed at exit, while this
  // thread may still be ending a context with it.
  const Error deadline_exceeded_ = kDeadlineExceeded;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::pair<Context::Clock::time_point, std::uint64_t>, std::weak_ptr<CancelScope>>
      entries_;
  std::uint64_t last_key_ = 0;
};

CancelScope::~CancelScope() {
  if (parent_ && parent_subscription_ != 0) parent_->Unsubscribe(parent_subscription_, false);
  if (timer_key_ != 0) DeadlineTimer::Instance().Remove(*deadline_, timer_key_);
}

void CancelScope::Attach(std::shared_ptr<CancelScope> parent) {
  if (parent) {
    std::weak_ptr<CancelScope> self = weak_from_this();
    // The callback runs at once when the parent has already ended.
    const std::uint64_t id = parent->Subscribe([self, parent = parent.get()] {
      if (auto scope = self.lock()) scope->Cancel(parent->Err());
    });
    std::lock_guard lock(mu_);
    parent_ = std::move(parent);
    parent_subscription_ = id;
  }
  // Even when the deadline has passed already: the timer is what ends the scope and runs its
  // callbacks.
  if (deadline_ && !done_.load(std::memory_order_acquire)) {
    timer_key_ = DeadlineTimer::Instance().Schedule(*deadline_, weak_from_this());
  }
}

// A passed deadline counts at once, but only the timer thread ends the scope for it: running the
// callbacks here would run them on whatever thread asked, under whatever locks it holds (a
// channel asks with its own lock held, and its wake-up callback takes that lock).
bool CancelScope::Done() { return done_.load(std::memory_order_acquire) || PastDeadline(); }

Error CancelScope::Err() {
  if (done_.load(std::memory_order_acquire)) {
    std::lock_guard lock(mu_);
    return err_;
  }
  return PastDeadline() ? kDeadlineExceeded : Error();
}

bool CancelScope::WaitUntil(std::optional<Clock::time_point> until) {
  std::unique_lock lock(mu_);
  while (!done_.load(std::memory_order_acquire) && !PastDeadline()) {
    if (until && Clock::now() >= *until) break;
    // Wake at our own deadline too: the timer thread may be a little late.
    std::optional<Clock::time_point> wake = until;
    if (deadline_ && (!wake || *deadline_ < *wake)) wake = deadline_;
    if (wake) {
      cv_.wait_until(lock, *wake);
    } else {
      cv_.wait(lock);
    }
  }
  return done_.load(std::memory_order_acquire) || PastDeadline();
}

void CancelScope::Cancel(const Error& reason) {
  {
    std::lock_guard lock(mu_);
    if (done_.load(std::memory_order_relaxed)) return;
    err_ = reason ? reason : kCanceled;
    done_.store(true, std::memory_order_release);
    running_thread_ = std::this_thread::get_id();
  }
  cv_.notify_all();
  // One at a time, each removed before it runs, so that Unsubscribe knows whether a callback
  // is still to come (remove it), running (wait) or over (nothing to do).
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      if (callbacks_.empty()) break;
      auto first = callbacks_.begin();
      running_id_ = first->first;
      fn = std::move(first->second);
      callbacks_.erase(first);
    }
    fn();
    {
      std::lock_guard lock(mu_);
      running_id_ = 0;
    }
    cv_.notify_all();
  }
}

std::uint64_t CancelScope::Subscribe(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!done_.load(std::memory_order_relaxed)) {
      const std::uint64_t id = next_id_++;
      callbacks_.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void CancelScope::Unsubscribe(std::uint64_t id, bool wait) {
  std::unique_lock lock(mu_);
  if (callbacks_.erase(id) > 0 || !wait) return;
  if (running_thread_ == std::this_thread::get_id()) return;  // unsubscribing from inside fn
  cv_.wait(lock, [&] { return running_id_ != id; });
}

}  // namespace context_internal

using context_internal::CancelScope;

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    Reset();
    scope_ = std::move(other.scope_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void Subscription::Reset() {
  if (scope_ && id_ != 0) scope_->Unsubscribe(id_, true);
  scope_.reset();
  id_ = 0;
}

Context Context::Background() { return Context(); }

bool Context::Done() const { return scope_ && scope_->Done(); }

Error Context::Err() const { return scope_ ? scope_->Err() : Error(); }

std::optional<Context::Clock::time_point> Context::Deadline() const {
  return scope_ ? scope_->Deadline() : std::nullopt;
}

bool Context::WaitFor(std::chrono::nanoseconds timeout) const {
  return WaitUntil(Clock::now() + timeout);
}

bool Context::WaitUntil(Clock::time_point until) const {
  if (!scope_) {
    std::this_thread::sleep_until(until);
    return false;
  }
  return scope_->WaitUntil(until);
}

void Context::Wait() const {
  if (!scope_) {
    // Nothing can end this context: block for good, as documented.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  scope_->WaitUntil(std::nullopt);
}

Subscription Context::OnDone(std::function<void()> fn) const {
  if (!scope_) return {};
  const std::uint64_t id = scope_->Subscribe(std::move(fn));
  if (id == 0) return {};
  return Subscription(scope_, id);
}

Context Context::AddValue(const Context& parent, const void* key, std::shared_ptr<const void> v) {
  Context child = parent;
  child.values_ = std::make_shared<const context_internal::ValueNode>(
      context_internal::ValueNode{parent.values_, key, std::move(v)});
  return child;
}

const void* Context::FindValue(const void* key) const {
  for (const auto* node = values_.get(); node != nullptr; node = node->parent.get()) {
    if (node->key == key) return node->value.get();
  }
  return nullptr;
}

std::pair<Context, CancelFn> Context::NewChild(const Context& parent,
                                               std::optional<Clock::time_point> deadline) {
  const auto parent_deadline = parent.Deadline();
  if (parent_deadline && (!deadline || *parent_deadline < *deadline)) deadline = parent_deadline;
  auto scope = std::make_shared<CancelScope>(deadline);
  scope->Attach(parent.scope_);
  CancelFn cancel = [weak = std::weak_ptr<CancelScope>(scope)] {
    if (auto s = weak.lock()) s->Cancel(kCanceled);
  };
  Context child = parent;
  child.scope_ = std::move(scope);
  return {std::move(child), std::move(cancel)};
}

std::pair<Context, CancelFn> WithCancel(const Context& parent) {
  return Context::NewChild(parent, std::nullopt);
}

std::pair<Context, CancelFn> WithDeadline(const Context& parent,
                                          Context::Clock::time_point deadline) {
  return Context::NewChild(parent, deadline);
}

std::pair<Context, CancelFn> WithTimeout(const Context& parent, std::chrono::nanoseconds timeout) {
  return WithDeadline(parent, Context::Clock::now() + timeout);
}

}  // namespace base
