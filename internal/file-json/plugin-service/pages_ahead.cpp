#include "internal/file-json/plugin-service/pages_ahead.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace internal::file_json::plugin_service {
namespace {

// Pages made ready per request to the kernel: short enough to stop soon when asked.
constexpr std::size_t kStep = std::size_t{4} << 20;

std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

std::size_t RoundUpToPage(std::size_t bytes) {
  return (bytes + PageSize() - 1) / PageSize() * PageSize();
}

// How far `at` is past the page boundary before it.
std::size_t PastPage(const char* at) { return reinterpret_cast<std::uintptr_t>(at) % PageSize(); }

}  // namespace

PagesAhead::PagesAhead(char* data, std::size_t size, base::WorkPool& pool)
    // A small buffer has nothing to do: no pages at all, so none is ever asked for.
    : data_(data),
      end_(size < kSmallest ? 0 : size - PastPage(data + size)),
      asked_(size < kSmallest ? 0 : (PageSize() - PastPage(data)) % PageSize()),
      pool_(pool) {}

PagesAhead::~PagesAhead() {
  stopped_ = true;
  for (base::PoolTask& step : steps_) step.Reset();
}

void PagesAhead::Arrived(std::size_t bytes) {
  if (asked_ >= end_ || unsupported_) return;
  // On a page boundary, as madvise wants the start of every step.
  const std::size_t ahead = bytes + kAhead;
  const std::size_t to = std::min(end_, ahead - PastPage(data_ + ahead));
  if (asked_ >= to) return;
  // What is left to ask for, shared among the pieces of work that are free: several cores zero
  // pages at once, which one alone could not do as fast as a local download arrives.
  const std::size_t share = std::max(kStep, RoundUpToPage((to - asked_) / kStepsAtOnce));
  for (base::PoolTask& step : steps_) {
    if (asked_ >= to) return;
    if (!step.Done()) continue;
    const std::size_t step_end = std::min(to, asked_ + share);
    step = base::PoolTask(pool_, [this, from = asked_, step_end] { MakeReady(from, step_end); });
    asked_ = step_end;
  }
}

void PagesAhead::MakeReady(std::size_t from, std::size_t to) {
  for (std::size_t at = from; at < to && !stopped_;) {
    const std::size_t step_end = std::min(to, at + kStep);
    // Only advice: a kernel without it leaves the pages to the writer, as without a helper.
    if (madvise(data_ + at, step_end - at, MADV_POPULATE_WRITE) != 0) {
      unsupported_ = true;
      return;
    }
    at = step_end;
  }
}

}  // namespace internal::file_json::plugin_service
