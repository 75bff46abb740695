#pragma once

// Internal to the server: its warnings about refused requests.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>

#include "lib/http/server.h"

namespace lib::http {

// Writes one warning per refusal, "http: refused a request from <peer>: <status> <reason>:
// <detail>", but at most `lines` per `window` (a window starts with the first refusal after the
// last one ended). A client can make the server refuse as fast as it can open connections, and a
// line costs the log (a file, a broker) far more than the refusal costs the server; a fixed budget
// per window keeps the log readable and its cost flat, while the first refusals of every burst
// still show who sent them. What is left out is not lost: once its window has ended, one line says
// how many refusals went unlogged, so a flood costs at most `lines` + 1 lines a window. The exact
// count of every kind is the refusal hook's business.
class RefusalLog {
 public:
  // With a log, starts the thread that sums up what was left out.
  explicit RefusalLog(ServerLog log, std::size_t lines = 10,
                      std::chrono::nanoseconds window = std::chrono::seconds(1));
  // Says how many were left out still, if any.
  ~RefusalLog();
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  // Safe from any thread; never waits for another refusal's line.
  void Report(const Refusal& refusal);

 private:
  // Reports the refusals left out once their window has ended, for a burst after which no
  // refusal comes that would report them.
  void Summarize(std::stop_token stop);
  void LogLeftOut(std::uint64_t count) const;

  const ServerLog log_;
  const std::size_t lines_;
  const std::chrono::nanoseconds window_;

  std::mutex mu_;
  std::condition_variable_any left_out_;  // a refusal was left out
  // Guarded by mu_:
  std::chrono::steady_clock::time_point window_end_{};
  std::size_t logged_ = 0;      // lines written in the current window
  std::uint64_t unlogged_ = 0;  // refusals left out and not yet summed up

  std::jthread summarizer_;  // last: ends before the members it reads
};

}  // namespace lib::http
