#include "internal/file-json/plugin-service/pages_ahead.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace internal::file_json::plugin_service {
namespace {

// Pages made ready per request to the kernel: short enough to stop soon when asked.
constexpr std::size_t kStep = std::size_t{4} << 20;

std::uintptr_t PageSize() { return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace

PagesAhead::PagesAhead(char* data, std::size_t size, base::WorkPool& pool)
    : first_(reinterpret_cast<std::uintptr_t>(data)),
      end_((first_ + size) & ~(PageSize() - 1)),
      asked_((first_ + PageSize() - 1) & ~(PageSize() - 1)),
      pool_(pool) {
  if (size < kSmallest) asked_ = end_;  // nothing to do
}

PagesAhead::~PagesAhead() {
  stopped_ = true;
  step_.Reset();
}

void PagesAhead::Arrived(std::size_t bytes) {
  // One piece of work at a time: the next is handed over once the last has ended.
  if (asked_ >= end_ || unsupported_ || !step_.Done()) return;
  const std::uintptr_t to = std::min(end_, first_ + bytes + kAhead);
  if (to <= asked_) return;
  step_ = base::PoolTask(pool_, [this, from = asked_, to] { MakeReady(from, to); });
  asked_ = to;
}

void PagesAhead::MakeReady(std::uintptr_t from, std::uintptr_t to) {
  for (std::uintptr_t at = from; at < to && !stopped_;) {
    const std::uintptr_t step_end = std::min(to, at + kStep);
    // Only advice: a kernel without it leaves the pages to the writer, as without a helper.
    if (madvise(reinterpret_cast<void*>(at), step_end - at, MADV_POPULATE_WRITE) != 0) {
      unsupported_ = true;
      return;
    }
    at = step_end;
  }
}

}  // namespace internal::file_json::plugin_service
