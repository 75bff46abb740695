#include "lib/http/refusal_log.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "base/duration.h"

namespace lib::http {

RefusalLog::RefusalLog(ServerLog log, std::size_t lines, std::chrono::nanoseconds window)
    : log_(std::move(log)), lines_(lines), window_(window) {
  if (!log_) return;
  // Started now rather than with the first refusal left out: a flood is when a thread is least
  // likely to start, and the server's thread count stays what its cap says.
  try {
    summarizer_ = std::jthread([this](std::stop_token stop) { Summarize(std::move(stop)); });
  } catch (const std::system_error&) {
    // Without it the count comes with the next refusal after the window, or at the end.
  }
}

RefusalLog::~RefusalLog() {
  if (summarizer_.joinable()) {
    summarizer_.request_stop();
    summarizer_.join();
  }
  std::uint64_t left_out = 0;
  {
    std::lock_guard lock(mu_);
    left_out = std::exchange(unlogged_, 0);
  }
  LogLeftOut(left_out);
}

void RefusalLog::Report(const Refusal& refusal) {
  if (!log_) return;
  const auto now = std::chrono::steady_clock::now();
  std::uint64_t ended_window_left_out = 0;
  bool logged = false;
  {
    std::lock_guard lock(mu_);
    if (now >= window_end_) {
      window_end_ = now + window_;
      logged_ = 0;
      ended_window_left_out = std::exchange(unlogged_, 0);
    }
    logged = logged_ < lines_;
    if (logged) {
      ++logged_;
    } else {
      ++unlogged_;
      left_out_.notify_one();
    }
  }
  LogLeftOut(ended_window_left_out);
  if (!logged) return;
  const RefusalKind& kind = refusal.kind;
  log_(lib::log::Level::kWarning,
       refusal.detail.empty()
           ? fmt::format("http: refused a request from {}: {} {}", refusal.peer, kind.status,
                         kind.reason)
           : fmt::format("http: refused a request from {}: {} {}: {}", refusal.peer, kind.status,
                         kind.reason, refusal.detail));
}

void RefusalLog::Summarize(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!left_out_.wait(lock, stop, [this] { return unlogged_ > 0; })) return;
    // They were left out in the current window: sum them up once it has ended, unless a refusal
    // of the next window has done so already.
    const auto window_end = window_end_;
    left_out_.wait_until(lock, stop, window_end, [] { return false; });
    if (stop.stop_requested()) return;
    const std::uint64_t left_out = std::exchange(unlogged_, 0);
    lock.unlock();
    LogLeftOut(left_out);
    lock.lock();
  }
}

void RefusalLog::LogLeftOut(std::uint64_t count) const {
  if (count == 0) return;
  log_(lib::log::Level::kWarning,
       fmt::format("http: refused {} more {} without logging {} (at most {} refusals are logged "
                   "per {})",
                   count, count == 1 ? "request" : "requests", count == 1 ? "it" : "them", lines_,
                   base::FormatDuration(window_)));
}

}  // namespace lib::http
