#include "internal/file-json/plugin-service/pages_ahead.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace internal::file_json::plugin_service {
namespace {

// Pages made ready per request to the kernel: short enough to stop soon when asked.
constexpr std::size_t kStep = std::size_t{4} << 20;

}  // namespace

PagesAhead::PagesAhead(char* data, std::size_t size) : data_(data), size_(size) {
  if (size_ >= kSmallest) helper_ = std::thread([this] { Run(); });
}

PagesAhead::~PagesAhead() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  more_.notify_one();
  if (helper_.joinable()) helper_.join();
}

void PagesAhead::Arrived(std::size_t bytes) {
  if (!helper_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    arrived_ = bytes;
  }
  more_.notify_one();
}

void PagesAhead::Run() {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(data_);
  const std::uintptr_t end = (first + size_) & ~(page - 1);
  for (std::uintptr_t at = (first + page - 1) & ~(page - 1); at < end;) {
    {
      std::unique_lock lock(mu_);
      more_.wait(lock, [&] { return stopped_ || at < first + arrived_ + kAhead; });
      if (stopped_) return;
    }
    const std::uintptr_t step_end = std::min(end, at + kStep);
    // Only advice: a kernel without it leaves the pages to the writer, as without a helper.
    if (madvise(reinterpret_cast<void*>(at), step_end - at, MADV_POPULATE_WRITE) != 0) return;
    at = step_end;
  }
}

}  // namespace internal::file_json::plugin_service
