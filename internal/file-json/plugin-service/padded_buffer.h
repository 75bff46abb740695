#pragma once

// The bytes of a document, with room past the end that the JSON parser may read (it reads in
// blocks). Grown in place where the allocator can, so reading a large document never holds two
// copies of it. A document's buffer is charged to the memory budget before it grows.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/memory_budget.h"

namespace internal::file_json::plugin_service {

class PaddedBuffer {
 public:
  PaddedBuffer() = default;
  // A buffer whose memory is charged to `grant`, which it holds from now on: see ChargedRoom.
  explicit PaddedBuffer(base::MemoryBudget::Grant grant) : grant_(std::move(grant)) {}
  PaddedBuffer(PaddedBuffer&&) noexcept = default;
  PaddedBuffer& operator=(PaddedBuffer&&) noexcept = default;

  // Room for at least `free` more bytes after the content; returns where they go. Throws
  // std::bad_alloc where the allocator has none.
  char* Room(std::size_t free);
  // The same for a charged buffer: the grant is asked for the memory first, waiting as the budget
  // makes it (for `ctx`), and holds just the buffer's memory after; fails with the budget's
  // refusal, leaving the buffer as it was.
  [[nodiscard]] base::Result<char*> ChargedRoom(const base::Context& ctx, std::size_t free);
  // `bytes` more charged as this buffer's growth, for a copy made from it: handed out as a grant
  // of their own, for the copy's buffer.
  [[nodiscard]] base::Result<base::MemoryBudget::Grant> ChargeBeside(const base::Context& ctx,
                                                                     std::size_t bytes);
  // The first `n` bytes of the room become content.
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
  // The memory a fresh buffer takes for `size` bytes, padding and rounding included.
  static std::size_t AllocatedFor(std::size_t size);

 private:
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  // The capacity that room for `free` more bytes takes (without the padding), and whether it
  // starts on a huge page.
  struct Growth {
    std::size_t capacity;
    bool aligned;
  };
  Growth GrowthFor(std::size_t free) const;

  base::MemoryBudget::Grant grant_;  // before data_: the memory goes before its charge
  std::unique_ptr<char, Free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // without the padding
};

}  // namespace internal::file_json::plugin_service
