#include "internal/file-json/plugin-service/padded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace internal::file_json::plugin_service {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A document of many megabytes is written once from end to end: in 2 MiB pages that is a page
// fault per 2 MiB instead of one per 4 KiB, which cost more than copying the bytes in. Only
// advice: where the kernel has no such pages, nothing changes.
void AskForHugePages(char* data, std::size_t size) {
  if (size < 2 * kHugePage) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

char* PaddedBuffer::Space(std::size_t free) {
  if (!data_ || capacity_ - size_ < free) {
    // Half again as much: large blocks are remapped rather than copied when they grow.
    std::size_t capacity = std::max(size_ + free, capacity_ + capacity_ / 2);
    void* grown = nullptr;
    if (!data_ && capacity + kPadding >= 4 * kHugePage) {
      // Only pages wholly inside the buffer can be huge: a large buffer starts on a huge page and
      // fills its last one, so that all of it can be. That is at most a huge page more memory, a
      // quarter of the smallest buffer placed so.
      const std::size_t whole = (capacity + kPadding + kHugePage - 1) & ~(kHugePage - 1);
      grown = std::aligned_alloc(kHugePage, whole);
      capacity = whole - kPadding;
    } else {
      grown = std::realloc(data_.get(), capacity + kPadding);
    }
    if (grown == nullptr) throw std::bad_alloc();
    data_.release();
    data_.reset(static_cast<char*>(grown));
    // Advised before the padding is written: a page touched first stays small.
    AskForHugePages(data_.get(), capacity + kPadding);
    std::memset(data_.get() + capacity, 0, kPadding);
    capacity_ = capacity;
  }
  return data_.get() + size_;
}

void PaddedBuffer::Append(std::string_view bytes) {
  std::memcpy(Space(bytes.size()), bytes.data(), bytes.size());
  Commit(bytes.size());
}

}  // namespace internal::file_json::plugin_service
