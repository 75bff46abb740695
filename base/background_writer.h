#pragma once

// A writer whose bytes reach `out` on the pool, so that producing them and a slow `out`
// (compression, say) use two cores instead of taking turns on one. Bytes are handed over in
// blocks; at most kBlocksInFlight full blocks wait, so memory stays bounded and a producer faster
// than `out` waits for it, or writes the waiting blocks itself where no pool thread has begun
// them. One piece of pool work at a time writes the waiting blocks in order and ends when none is
// left, so no pool thread ever waits for the producer.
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
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/work_pool.h"

namespace base {

class BackgroundWriter final : public Writer {
 public:
  static constexpr std::size_t kBlockSize = 64 * 1024;
  static constexpr std::size_t kBlocksInFlight = 2;

  // `out` and `pool` must outlive the writer; only the writer's work uses `out` until Close
  // returns.
  BackgroundWriter(Writer& out, WorkPool& pool);
  // Closes, without the error: call Close to learn it.
  ~BackgroundWriter() override;
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  [[nodiscard]] Error Write(std::string_view data) override;
  // Hands over what is left and waits until `out` has taken everything. The first failure of
  // `out`, at every call. A write after it fails.
  [[nodiscard]] Error Close();

 private:
  Error HandOver();
  // Writes the waiting blocks until there are none.
  void Drain();

  Writer& out_;
  WorkPool& pool_;
  std::string filling_;  // the producer's block
  bool closed_ = false;  // the producer's
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> full_;    // handed over, oldest first
  std::vector<std::string> spare_;  // written, emptied for reuse
  bool draining_ = false;           // the drain's work is handed out, and has not ended
  Error failed_;                    // the first failure of `out`
  PoolTask drain_;                  // the producer's; last: its work uses the above
};

}  // namespace base
