#pragma once

// Text written through a raw cursor into room made beforehand, so that the writers need not check
// for space at every byte: Room(n) says where n more bytes may go, the writer writes what it
// will, and CommitTo(end) makes the bytes up to its cursor content. The room is not cleared: only
// what is written is ever touched, so room for the worst case costs nothing until it is used.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace internal::file_json::plugin_service {

class WrittenText {
 public:
  // Where `n` more bytes may be written after the text, which is kept.
  char* Room(std::size_t n) {
    if (capacity_ - size_ < n) {
      const std::size_t capacity = std::max(size_ + n, capacity_ + capacity_ / 2);
      auto grown = std::make_unique_for_overwrite<char[]>(capacity);
      if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
      data_ = std::move(grown);
      capacity_ = capacity;
    }
    return data_.get() + size_;
  }
  // The bytes written up to `end`, which lies in the room, become content.
  void CommitTo(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
  void Push(char c) {
    *Room(1) = c;
    ++size_;
  }
  void Clear() { size_ = 0; }

  std::string_view View() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace internal::file_json::plugin_service
