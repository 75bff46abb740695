#include "internal/file-json/plugin-service/padded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace internal::file_json::plugin_service {
namespace {

// A document of many megabytes is written once from end to end: in 2 MiB pages that is a page
// fault per 2 MiB instead of one per 4 KiB, which cost more than copying the bytes in. Only
// advice: where the kernel has no such pages, nothing changes.
void AskForHugePages(char* data, std::size_t size, std::size_t huge_page) {
  if (size < 2 * huge_page) return;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t head = (page - reinterpret_cast<std::uintptr_t>(data) % page) % page;
  const std::size_t tail = reinterpret_cast<std::uintptr_t>(data + size) % page;
  (void)madvise(data + head, size - head - tail, MADV_HUGEPAGE);
}

}  // namespace

PaddedBuffer::Growth PaddedBuffer::GrowthFor(std::size_t free) const {
  if (data_ && capacity_ - size_ >= free) return {.capacity = capacity_, .aligned = false};
  // Half again as much: large blocks are remapped rather than copied when they grow. Sizes beyond
  // any allocator's stop at one that still fails as it should, rather than overflow.
  constexpr std::size_t kBeyondAny = SIZE_MAX / 4;
  const std::size_t wanted = free > kBeyondAny - size_ ? kBeyondAny : size_ + free;
  const std::size_t capacity = std::max(wanted, capacity_ + capacity_ / 2);
  if (!data_ && capacity + kPadding >= 4 * kHugePage) {
    // Only pages wholly inside the buffer can be huge: a large buffer starts on a huge page and
    // fills its last one, so that all of it can be. That is at most a huge page more memory, a
    // quarter of the smallest buffer placed so.
    const std::size_t whole = (capacity + kPadding + kHugePage - 1) & ~(kHugePage - 1);
    return {.capacity = whole - kPadding, .aligned = true};
  }
  return {.capacity = capacity, .aligned = false};
}

std::size_t PaddedBuffer::AllocatedFor(std::size_t size) {
  return PaddedBuffer().GrowthFor(size).capacity + kPadding;
}

char* PaddedBuffer::Room(std::size_t free) {
  if (!data_ || capacity_ - size_ < free) {
    const Growth growth = GrowthFor(free);
    void* grown = growth.aligned ? std::aligned_alloc(kHugePage, growth.capacity + kPadding)
                                 : std::realloc(data_.get(), growth.capacity + kPadding);
    if (grown == nullptr) throw std::bad_alloc();
    (void)data_.release();  // realloc has moved or kept the block: it is `grown` now
    data_.reset(static_cast<char*>(grown));
    // Advised before the padding is written: a page touched first stays small.
    AskForHugePages(data_.get(), growth.capacity + kPadding, kHugePage);
    std::memset(data_.get() + growth.capacity, 0, kPadding);
    capacity_ = growth.capacity;
  }
  return data_.get() + size_;
}

base::Result<char*> PaddedBuffer::ChargedRoom(const base::Context& ctx, std::size_t free) {
  if (base::Error err = grant_.GrowTo(ctx, GrowthFor(free).capacity + kPadding)) {
    return base::Fail(err);
  }
  char* room = Room(free);
  grant_.ShrinkTo(allocated());
  return room;
}

base::Result<base::MemoryBudget::Grant> PaddedBuffer::ChargeBeside(const base::Context& ctx,
                                                                   std::size_t bytes) {
  if (base::Error err = grant_.GrowTo(ctx, grant_.Bytes() + bytes)) return base::Fail(err);
  return grant_.Split(bytes);
}

void PaddedBuffer::Append(std::string_view bytes) {
  std::memcpy(Room(bytes.size()), bytes.data(), bytes.size());
  Commit(bytes.size());
}

}  // namespace internal::file_json::plugin_service
