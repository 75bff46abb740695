#include "internal/file-json/plugin-service/padded_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace internal::file_json::plugin_service {

char* PaddedBuffer::Space(std::size_t free) {
  if (!data_ || capacity_ - size_ < free) {
    // Half again as much: large blocks are remapped rather than copied when they grow.
    const std::size_t capacity = std::max(size_ + free, capacity_ + capacity_ / 2);
    void* grown = std::realloc(data_.get(), capacity + kPadding);
    if (grown == nullptr) throw std::bad_alloc();
    data_.release();
    data_.reset(static_cast<char*>(grown));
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
