/*
 * Lets a coroutine, the walk, read a text while it is still arriving. The arriving side stores the
 * newest state under mu_ and resumes a waiting walk on the pool once enough is visible; the walk
 * copies that state into its own view when its await on MoreBytes ends. An await also ends when
 * the text is complete or abandoned.
 */
#include "internal/file-json/plugin-service/arriving_text.h"

#include <algorithm>
#include <utility>

namespace internal::file_json::plugin_service {

// A text that is complete from the start counts as ended, so awaiting more of it never suspends.
ArrivingText::ArrivingText(const char* data, std::size_t size, std::size_t readable)
    : view_(data, size),
      complete_(true),
      data_(data),
      readable_(readable),
      arrived_data_(data),
      arrived_readable_(readable),
      arrived_(size),
      ended_(true) {}

void ArrivingText::StartWalk(std::coroutine_handle<> walk) {
  run_ = base::PoolTask(*pool_, [walk] { walk.resume(); });
}

void ArrivingText::Arrived(const char* data, std::size_t size, std::size_t readable) {
  std::unique_lock lock(mu_);
  arrived_data_ = data;
  arrived_readable_ = readable;
  arrived_ = size;
  ResumeIfReady(lock);
}

void ArrivingText::End(const char* data, std::size_t size, std::size_t readable) {
  std::unique_lock lock(mu_);
  arrived_data_ = data;
  arrived_readable_ = readable;
  arrived_ = size;
  ended_ = true;
  ResumeIfReady(lock);
}

void ArrivingText::Abandon() {
  {
    std::unique_lock lock(mu_);
    abandoned_ = true;
    ResumeIfReady(lock);
  }
  // Waits outside the lock, because the walk needs mu_ to learn that it was abandoned.
  AwaitWalk();
}

void ArrivingText::AwaitWalk() { run_.Wait(); }

bool ArrivingText::ReadyLocked() const {
  return abandoned_ || ended_ || VisibleLocked() >= wanted_;
}

std::size_t ArrivingText::VisibleLocked() const {
  if (ended_) return arrived_;
  // Until the end, the last kHeld bytes are kept from the walk: with kHeld + 10 arrived, 10 are
  // visible.
  return arrived_ > kHeld ? arrived_ - kHeld : 0;
}

void ArrivingText::ResumeIfReady(std::unique_lock<std::mutex>& lock) {
  if (!waiting_ || !ReadyLocked()) return;
  const std::coroutine_handle<> walk = std::exchange(waiting_, nullptr);
  // Released first, as the resumed walk locks mu_ in await_resume. Clearing `waiting_` before that
  // keeps a second arrival from resuming it twice.
  lock.unlock();
  StartWalk(walk);
}

bool ArrivingText::MoreBytes::await_ready() {
  const std::size_t size = text_.view_.size();
  const std::size_t read = size - std::min(from_, size);
  std::lock_guard lock(text_.mu_);
  // With a view of 1000 bytes, `from_` 200 and a least growth of 64, it waits for 1000 + max(400,
  // 64) = 1400. A `from_` past the view counts as 0 bytes read, and the growth is at least 1.
  text_.wanted_ = size + std::max(read / 2, std::max<std::size_t>(text_.least_growth_, 1));
  return text_.ReadyLocked();
}

bool ArrivingText::MoreBytes::await_suspend(std::coroutine_handle<> walk) {
  std::lock_guard lock(text_.mu_);
  // An arrival between await_ready and this lock found no waiting walk to resume, so without this
  // second look the walk could sleep for good.
  if (text_.ReadyLocked()) return false;  // it came meanwhile
  text_.waiting_ = walk;
  return true;
}

base::Error ArrivingText::MoreBytes::await_resume() {
  std::lock_guard lock(text_.mu_);
  if (text_.abandoned_) return kArrivalAbandoned;
  text_.view_ = {text_.arrived_data_, text_.VisibleLocked()};
  text_.complete_ = text_.ended_;
  text_.data_ = text_.arrived_data_;
  text_.readable_ = text_.arrived_readable_;
  return {};
}

}  // namespace internal::file_json::plugin_service
