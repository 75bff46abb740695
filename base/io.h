#pragma once

// Byte streams: where bytes go (Writer), a block buffer in front of one (BufferedWriter), a
// descriptor as one (FdWriter); where bytes come from (Reader), one closed once read
// (ReadCloser), and a string as one (StringReader).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace base {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data` or fails.
  [[nodiscard]] virtual Error Write(std::string_view data) = 0;
};

// Collects small writes into blocks of `capacity` bytes; a write at least that large goes
// straight through once the buffer is empty. Nothing reaches `out` before a block fills or Flush.
class BufferedWriter final : public Writer {
 public:
  static constexpr std::size_t kDefaultSize = 4096;

  explicit BufferedWriter(Writer& out, std::size_t capacity = kDefaultSize);
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  [[nodiscard]] Error Write(std::string_view data) override;
  [[nodiscard]] Error WriteByte(char c);
  [[nodiscard]] Error Flush();
  std::size_t Capacity() const { return capacity_; }

 private:
  Writer& out_;
  std::size_t capacity_;
  std::string buffer_;
  Error failed_;  // the first failure of `out`: every later write gives it again
};

// Writes to a descriptor that it does not own.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  [[nodiscard]] Error Write(std::string_view data) override;

 private:
  int fd_;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to `size` bytes; 0 at the end.
  [[nodiscard]] virtual Result<std::size_t> Read(char* buffer, std::size_t size) = 0;
};

// A stream read to its end and then closed by its reader.
class ReadCloser : public Reader {
 public:
  [[nodiscard]] virtual Error Close() = 0;
};

// A string read from its start, in pieces of at most `piece` bytes (at least 1) where given, as a
// network hands bytes over. Closing it frees nothing: it is a ReadCloser only so that it can stand
// for a body that must be closed.
class StringReader final : public ReadCloser {
 public:
  explicit StringReader(std::string data = {}, std::size_t piece = SIZE_MAX)
      : data_(std::move(data)), piece_(piece) {}
  [[nodiscard]] Result<std::size_t> Read(char* buffer, std::size_t size) override;
  [[nodiscard]] Error Close() override { return {}; }

 private:
  std::string data_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// The rest of `reader`, read whole into memory.
[[nodiscard]] Result<std::string> ReadAll(Reader& reader);

}  // namespace base
