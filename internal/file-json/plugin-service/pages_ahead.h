#pragma once

// Fresh memory is zeroed by the kernel as each page is first written, on the thread that writes
// it: for a document of many megabytes downloaded into a fresh buffer that was a tenth of a load.
// PagesAhead has the pool make the buffer's pages ready a little ahead of the download instead,
// a few pieces at once, so that the zeroing runs on other cores. It goes at most kAhead bytes past
// what has arrived, so that an announced length the body never reaches costs no memory; where the
// download overtakes it, pages are made ready on the writer's thread as before. Contents are never
// touched.

#include <array>
#include <atomic>
#include <cstddef>

#include "base/work_pool.h"

namespace internal::file_json::plugin_service {

class PagesAhead {
 public:
  // Smaller buffers are left alone: they fill sooner than the pool gets to them.
  static constexpr std::size_t kSmallest = std::size_t{8} << 20;
  static constexpr std::size_t kAhead = std::size_t{32} << 20;
  // Pieces of work making pages ready at once.
  static constexpr std::size_t kStepsAtOnce = 4;

  // The buffer `data` of `size` bytes outlives this; so does `pool`.
  PagesAhead(char* data, std::size_t size, base::WorkPool& pool);
  // Stops the work under way, within one step of a few MiB, and waits for it.
  ~PagesAhead();
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;

  // The download has written the buffer's first `bytes`. Called from one thread.
  void Arrived(std::size_t bytes);

 private:
  // Offsets in the buffer, on page boundaries.
  void MakeReady(std::size_t from, std::size_t to);

  char* const data_;
  const std::size_t end_;  // of the last whole page
  std::size_t asked_;      // pages below this have been handed to the pool
  base::WorkPool& pool_;
  std::atomic<bool> stopped_ = false;
  std::atomic<bool> unsupported_ = false;           // the kernel cannot make pages ready
  std::array<base::PoolTask, kStepsAtOnce> steps_;  // last: they use all of the above
};

}  // namespace internal::file_json::plugin_service
