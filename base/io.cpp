/*
 * Moves bytes between memory, descriptors and readers. BufferedWriter fills its buffer, hands full
 * blocks to the writer behind it and keeps the first failure in failed_, which later calls return
 * before touching anything. FdWriter relies on WriteAll and turns a short count into an Error.
 */
#include "base/io.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/fd.h"

namespace base {

BufferedWriter::BufferedWriter(Writer& out, std::size_t capacity) : out_(out), capacity_(capacity) {
  buffer_.reserve(capacity_);
}

Error BufferedWriter::Write(std::string_view data) {
  if (failed_) return failed_;
  if (buffer_.size() + data.size() <= capacity_) {
    buffer_.append(data);
    return {};
  }
  // With capacity 4, "abc" held and "de" arriving, room is 1: "abcd" is flushed and "e" is
  // buffered afterwards.
  const std::size_t room = capacity_ - buffer_.size();
  if (!buffer_.empty()) {
    buffer_.append(data.substr(0, room));
    data.remove_prefix(room);
    if (Error err = Flush()) return err;
  }
  // Whole blocks go out without a copy; the rest waits in the buffer.
  const std::size_t direct = data.size() - data.size() % capacity_;
  if (direct > 0) {
    if (Error err = out_.Write(data.substr(0, direct))) return failed_ = err;
    data.remove_prefix(direct);
  }
  buffer_.append(data);
  return {};
}

Error BufferedWriter::WriteByte(char c) {
  if (failed_) return failed_;
  if (buffer_.size() == capacity_) {
    if (Error err = Flush()) return err;
  }
  buffer_.push_back(c);
  return {};
}

Error BufferedWriter::Flush() {
  if (failed_) return failed_;
  if (buffer_.empty()) return {};
  if (Error err = out_.Write(buffer_)) return failed_ = err;
  buffer_.clear();
  return {};
}

Error FdWriter::Write(std::string_view data) {
  // Cleared first, so that a write that stops without setting errno is not reported with a code
  // left by an earlier call.
  errno = 0;
  if (WriteAll(fd_, data) == data.size()) return {};
  if (errno == 0) return Error::New("write: short write");
  return Error::New("write: " + std::system_category().message(errno));
}

Result<std::size_t> StringReader::Read(char* buffer, std::size_t size) {
  // Once at_ reaches the end the last term is 0, so further reads keep giving 0.
  const std::size_t n = std::min({size, piece_, data_.size() - at_});
  std::copy_n(data_.data() + at_, n, buffer);
  at_ += n;
  return n;
}

Result<std::string> ReadAll(Reader& reader) {
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    auto n = reader.Read(buffer, sizeof buffer);
    if (!n) return Fail(n.error());
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

}  // namespace base
