#pragma once

// A writer whose bytes reach `out` on a thread of its own, so that producing them and a slow
// `out` (compression, say) use two cores instead of taking turns on one. Bytes are handed over in
// blocks; at most kBlocksInFlight full blocks wait for the thread, so memory stays bounded and a
// producer faster than `out` waits for it.
//
// A failure of `out` comes back from a later Write (once the block it failed on is known) and
// from Close; bytes after it are dropped. Nothing written reaches `out` before its block is full
// or Close.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace base {

class BackgroundWriter final : public Writer {
 public:
  static constexpr std::size_t kBlockSize = 64 * 1024;
  static constexpr std::size_t kBlocksInFlight = 2;

  // `out` must outlive the writer; only the writer's thread uses it until Close returns.
  explicit BackgroundWriter(Writer& out);
  // Closes, without the error: call Close to learn it.
  ~BackgroundWriter() override;
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  [[nodiscard]] Error Write(std::string_view data) override;
  // Hands over what is left, waits until `out` has taken everything and ends the thread. The
  // first failure of `out`, at every call. A write after it fails.
  [[nodiscard]] Error Close();

 private:
  Error HandOver();
  void Run();

  Writer& out_;
  std::string filling_;  // the producer's block
  bool closed_ = false;  // the producer's
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> full_;    // handed over, oldest first
  std::vector<std::string> spare_;  // written, emptied for reuse
  bool closing_ = false;
  Error failed_;         // the first failure of `out`
  std::jthread thread_;  // last: starts once the rest exists
};

}  // namespace base
