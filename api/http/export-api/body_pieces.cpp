/*
 * Splits a request body into pieces that end after a line feed, keeping the bytes behind a cut for
 * the next call. ReadPiece and Read share the carry, the end mark and the failure, so a caller can
 * change from pieces to reading in order without losing or repeating a byte.
 */
#include "api/http/export-api/body_pieces.h"

#include <algorithm>
#include <cstring>

namespace api::http::export_api {

BodyPiece BodyPieces::ReadPiece(const base::Context& ctx, char* buffer, std::size_t capacity) {
  BodyPiece piece{.starts_line = before_ == '\n'};
  const std::size_t carried = std::min(carry_.size() - carried_, capacity);
  std::memcpy(buffer, carry_.data() + carried_, carried);
  carried_ += carried;
  piece.size = carried;
  // The context ending leaves the rest to the reading in order, which says so.
  while (piece.size < capacity && !ended_ && !failure_ && !ctx.Done()) {
    auto n = body_.ReadBody(buffer + piece.size, capacity - piece.size);
    if (!n) {
      failure_ = n.error();
    } else if (*n == 0) {
      ended_ = true;
    } else {
      piece.size += *n;
    }
  }
  if (piece.size == 0) return piece;
  piece.last = ended_ && carried_ == carry_.size();
  // If 10 bytes hold "[1]\n[2]\n[3", the last feed is at index 7, the cut is 8, and "[3" is
  // carried over.
  if (!piece.last && !failure_) {
    const void* feed = memrchr(buffer, '\n', piece.size);
    const std::size_t cut =
        feed == nullptr ? piece.size : static_cast<const char*>(feed) - buffer + std::size_t{1};
    if (cut < piece.size) {
      // What was carried and not handed on yet stays in front of the new carry.
      carry_.erase(0, carried_);
      carry_.insert(0, buffer + cut, piece.size - cut);
      carried_ = 0;
      piece.size = cut;
    }
  }
  before_ = buffer[piece.size - 1];
  piece.ends_line = before_ == '\n';
  return piece;
}

base::Result<std::size_t> BodyPieces::Read(char* buffer, std::size_t size) {
  // Returns before the connection is asked, because a count of 0 from it is taken as the end of
  // the body.
  if (size == 0) return 0;
  std::size_t n = 0;
  if (carried_ < carry_.size()) {
    n = std::min(carry_.size() - carried_, size);
    std::memcpy(buffer, carry_.data() + carried_, n);
    carried_ += n;
  } else if (failure_) {
    return base::Fail(failure_);
  } else if (!ended_) {
    auto read = body_.ReadBody(buffer, size);
    if (!read) {
      failure_ = read.error();
      return base::Fail(failure_);
    }
    n = *read;
    ended_ = n == 0;
  }
  if (n > 0) before_ = buffer[n - 1];
  return n;
}

}  // namespace api::http::export_api
