#include "internal/file-json/plugin-service/arriving_text.h"

#include <algorithm>

namespace internal::file_json::plugin_service {

ArrivingText::ArrivingText(char* data, std::size_t size, std::size_t readable)
    : least_growth_(kLeastGrowth),
      view_(data, size),
      complete_(true),
      data_(data),
      readable_(readable),
      arrived_data_(data),
      arrived_readable_(readable),
      arrived_(size),
      ended_(true),
      left_(true) {}

void ArrivingText::Arrived(char* data, std::size_t size, std::size_t readable) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    arrived_data_ = data;
    arrived_readable_ = readable;
    arrived_ = size;
    wake = size >= wanted_;
  }
  if (wake) changed_.notify_all();
}

void ArrivingText::End(char* data, std::size_t size, std::size_t readable) {
  {
    std::lock_guard lock(mu_);
    arrived_data_ = data;
    arrived_readable_ = readable;
    arrived_ = size;
    ended_ = true;
  }
  changed_.notify_all();
}

void ArrivingText::Abandon() {
  std::unique_lock lock(mu_);
  abandoned_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return left_; });
}

base::Error ArrivingText::WaitForMore(std::size_t from) {
  const std::size_t read = view_.size() - std::min(from, view_.size());
  const std::size_t wanted =
      view_.size() + std::max(read / 2, std::max<std::size_t>(least_growth_, 1));
  std::unique_lock lock(mu_);
  const auto visible = [this] {
    if (ended_) return arrived_;
    return arrived_ > kHeld ? arrived_ - kHeld : 0;
  };
  const auto ready = [&] { return abandoned_ || ended_ || visible() >= wanted; };
  wanted_ = wanted + kHeld;
  while (while_waiting_ && !ready()) {
    lock.unlock();
    const bool worked = while_waiting_();
    lock.lock();
    if (!worked) break;
  }
  changed_.wait(lock, ready);
  if (abandoned_) return kArrivalAbandoned;
  view_ = {arrived_data_, visible()};
  complete_ = ended_;
  data_ = arrived_data_;
  readable_ = arrived_readable_;
  return {};
}

void ArrivingText::Leave() {
  {
    std::lock_guard lock(mu_);
    left_ = true;
  }
  changed_.notify_all();
}

}  // namespace internal::file_json::plugin_service
