#pragma once

// A coroutine that gives one value of type T. It starts when it is awaited (or, the outermost one,
// when its owner resumes Handle()) and runs on whichever thread resumes it. Awaiting a task runs it
// and goes on in the awaiting coroutine once it has ended, without recursion on the stack. What
// the coroutine throws is thrown again where its value is taken.
//
// Work that must wait for something outside (bytes still to arrive) suspends with an awaiter of
// its own; whoever resumes the suspended coroutine later runs it on from there, up through every
// task that awaits it, until it suspends again or the outermost task ends.

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace base {

template <class T>
class [[nodiscard]] Task {
 public:
  struct promise_type {
    std::optional<T> value;
    std::exception_ptr failure;
    std::coroutine_handle<> awaiting;  // resumed when this ends; none for the outermost task

    Task get_return_object() {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    auto final_suspend() noexcept {
      struct GoOn {
        bool await_ready() noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> self) noexcept {
          std::coroutine_handle<> next = self.promise().awaiting;
          return next ? next : std::noop_coroutine();
        }
        void await_resume() noexcept {}
      };
      return GoOn{};
    }
    void return_value(T v) { value.emplace(std::move(v)); }
    void unhandled_exception() { failure = std::current_exception(); }
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~Task() {
    if (handle_) handle_.destroy();
  }

  // For the owner of the outermost task: resume it once to start it.
  std::coroutine_handle<> Handle() const { return handle_; }
  bool Done() const { return handle_.done(); }
  // The value, once Done(); throws what the coroutine threw.
  T Take() {
    promise_type& promise = handle_.promise();
    if (promise.failure) std::rethrow_exception(promise.failure);
    return std::move(*promise.value);
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    handle_.promise().awaiting = awaiting;
    return handle_;
  }
  T await_resume() { return Take(); }

 private:
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}

  std::coroutine_handle<promise_type> handle_;
};

}  // namespace base
