#pragma once

// Fresh memory is zeroed by the kernel as each page is first written, on the thread that writes
// it: for a document of many megabytes downloaded into a fresh buffer that was a tenth of a load.
// PagesAhead has a helper thread make the buffer's pages ready a little ahead of the download
// instead, so that the zeroing runs on the other core. It stays at most kAhead bytes ahead of what
// has arrived, so that an announced length the body never reaches costs no memory; where the
// download overtakes it, pages are made ready on the writer's thread as before. Contents are never
// touched.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace internal::file_json::plugin_service {

class PagesAhead {
 public:
  // Smaller buffers are left alone: they fill sooner than a thread starts.
  static constexpr std::size_t kSmallest = std::size_t{8} << 20;
  static constexpr std::size_t kAhead = std::size_t{32} << 20;

  // The buffer `data` of `size` bytes outlives this.
  PagesAhead(char* data, std::size_t size);
  // Stops the helper, within one step of a few MiB, and waits for it.
  ~PagesAhead();
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;

  // The download has written the buffer's first `bytes`.
  void Arrived(std::size_t bytes);

 private:
  void Run();

  char* const data_;
  const std::size_t size_;
  std::mutex mu_;
  std::condition_variable more_;
  std::size_t arrived_ = 0;  // guarded by mu_
  bool stopped_ = false;     // guarded by mu_
  std::thread helper_;       // last: it uses all of the above
};

}  // namespace internal::file_json::plugin_service
