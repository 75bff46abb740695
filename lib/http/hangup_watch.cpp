/*
 * Pairs one callback with a hang-up flag under a mutex, so that neither order of arrival loses the
 * hang-up.
 */
#include "lib/http/hangup_watch.h"

#include <utility>

namespace lib::http {

void HangupWatch::OnHangup(std::function<void()> on_hangup) {
  std::unique_lock lock(mu_);
  if (hung_up_ && on_hangup) {
    // The callback runs unlocked, so it may use this object itself.
    lock.unlock();
    on_hangup();
    return;
  }
  on_hangup_ = std::move(on_hangup);
}

std::function<void()> HangupWatch::HungUp() {
  std::lock_guard lock(mu_);
  hung_up_ = true;
  return std::exchange(on_hangup_, nullptr);
}

void HangupWatch::Reset() {
  std::lock_guard lock(mu_);
  on_hangup_ = nullptr;
  hung_up_ = false;
}

}  // namespace lib::http
