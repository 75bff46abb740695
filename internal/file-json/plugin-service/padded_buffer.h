#pragma once

// The bytes of a document, with room past the end that the JSON parser may read (it reads in
// blocks). Grown in place where the allocator can, so reading a large document never holds two
// copies of it.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace internal::file_json::plugin_service {

class PaddedBuffer {
 public:
  PaddedBuffer() = default;
  PaddedBuffer(PaddedBuffer&&) noexcept = default;
  PaddedBuffer& operator=(PaddedBuffer&&) noexcept = default;

  // Room for at least `free` more bytes after the content; returns where they go.
  char* Space(std::size_t free);
  // The first `n` bytes of the space become content.
  void Commit(std::size_t n) { size_ += n; }
  void Append(std::string_view bytes);
  // Empty again, keeping the room.
  void Clear() { size_ = 0; }

  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  // Content plus what may be read past it.
  std::size_t allocated() const { return capacity_ + kPadding; }
  std::string_view View() const { return {data_.get(), size_}; }

  static constexpr std::size_t kPadding = 64;

 private:
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, Free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // without the padding
};

}  // namespace internal::file_json::plugin_service
