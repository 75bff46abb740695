#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace base {

// The errors a context reports once it has ended.
extern const Error kCanceled;          // "context canceled"
extern const Error kDeadlineExceeded;  // "context deadline exceeded"

namespace context_internal {
class CancelScope;
struct ValueNode;
}  // namespace context_internal

// A typed key for request-scoped values. Keys compare by identity (their address), so only the
// code that owns a key can read or write its value. Define keys as static objects.
template <class T>
class ContextKey {
 public:
  constexpr explicit ContextKey(std::string_view name) : name_(name) {}
  ContextKey(const ContextKey&) = delete;
  ContextKey& operator=(const ContextKey&) = delete;
  std::string_view Name() const { return name_; }

 private:
  std::string_view name_;
};

// Keeps an OnDone callback registered; destroying it unregisters the callback and, if the callback
// is running on another thread at that moment, waits for it to return.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  Subscription(std::shared_ptr<context_internal::CancelScope> scope, std::uint64_t id)
      : scope_(std::move(scope)), id_(id) {}
  Subscription(Subscription&& other) noexcept { *this = std::move(other); }
  Subscription& operator=(Subscription&& other) noexcept;
  ~Subscription() { Reset(); }

  void Reset();

 private:
  std::shared_ptr<context_internal::CancelScope> scope_;
  std::uint64_t id_ = 0;
};

// Carries cancellation, a deadline and request-scoped values across API boundaries.
// Copies share state; a context ends when it is cancelled, when its parent ends, or when its
// deadline passes. All operations are safe to call from any thread.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends and holds no values.
  static Context Background();

  bool Done() const;
  // Empty while running; kCanceled or kDeadlineExceeded (or the parent's reason) once ended.
  Error Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context ends or the time passes; returns Done().
  bool WaitFor(std::chrono::nanoseconds timeout) const;
  bool WaitUntil(Clock::time_point until) const;
  // Blocks until the context ends. Never returns for a context that cannot end.
  void Wait() const;

  // Runs `fn` once when the context ends (at once, on this thread, if it has already ended).
  // `fn` must not block for long: it runs on the thread that ends the context.
  Subscription OnDone(std::function<void()> fn) const;

  template <class T>
  const T* Value(const ContextKey<T>& key) const {
    return static_cast<const T*>(FindValue(&key));
  }

 private:
  friend std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                                Clock::time_point deadline);
  template <class T>
  friend Context WithValue(const Context& parent, const ContextKey<T>& key, T value);

  static std::pair<Context, std::function<void()>> NewChild(
      const Context& parent, std::optional<Clock::time_point> deadline);
  static Context AddValue(const Context& parent, const void* key, std::shared_ptr<const void> v);
  const void* FindValue(const void* key) const;

  std::shared_ptr<context_internal::CancelScope> scope_;  // null: never ends
  std::shared_ptr<const context_internal::ValueNode> values_;
};

using CancelFn = std::function<void()>;

// A child that also ends when the returned function is called. Calling it more than once is fine.
std::pair<Context, CancelFn> WithCancel(const Context& parent);
std::pair<Context, CancelFn> WithDeadline(const Context& parent,
                                          Context::Clock::time_point deadline);
std::pair<Context, CancelFn> WithTimeout(const Context& parent, std::chrono::nanoseconds timeout);

template <class T>
Context WithValue(const Context& parent, const ContextKey<T>& key, T value) {
  return Context::AddValue(parent, &key, std::make_shared<const T>(std::move(value)));
}

}  // namespace base
