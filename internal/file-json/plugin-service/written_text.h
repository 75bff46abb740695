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

// Writes `n` bytes from `from` at `out` and returns the end. Rows are mostly short pieces (a key, a
// number, a word): those are copied with a few moves rather than a call.
inline char* PutBytes(char* out, const char* from, std::size_t n) {
  if (n <= 16) {
    if (n >= 8) {
      std::memcpy(out, from, 8);
      std::memcpy(out + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(out, from, 4);
      std::memcpy(out + n - 4, from + n - 4, 4);
    } else {
      for (std::size_t i = 0; i < n; ++i) out[i] = from[i];
    }
    return out + n;
  }
  std::memcpy(out, from, n);
  return out + n;
}

}  // namespace internal::file_json::plugin_service
