#pragma once

// The body of a row stream read in pieces, so that their rows can be encoded ahead of the writer:
// each piece is cut after its last line feed. A raw line feed never stands inside a JSON string,
// so it falls between two tokens, most often between two rows; what follows the cut begins the
// next piece. Whatever no piece has taken is read in order through Read, as the connection hands
// it over.

#include <cstddef>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "lib/http/request.h"

namespace api::http::export_api {

struct BodyPiece {
  std::size_t size = 0;      // 0: no piece (the body has ended or failed, or the context ended)
  bool starts_line = false;  // the byte before it is a line feed
  bool ends_line = false;    // its last byte is a line feed
  bool last = false;         // the body ends with it
};

class BodyPieces final : public base::Reader {
 public:
  explicit BodyPieces(lib::http::Request& body) : body_(body) {}
  BodyPieces(const BodyPieces&) = delete;
  BodyPieces& operator=(const BodyPieces&) = delete;

  // Reads the next piece into the `capacity` bytes at `buffer`: until they are full, the body ends
  // or fails, or `ctx` ends; then cuts it after its last line feed unless the body ends with it
  // or failed after it. A piece without a line feed stays whole.
  [[nodiscard]] BodyPiece ReadPiece(const base::Context& ctx, char* buffer, std::size_t capacity);
  // Whether there may be more to read: the body has neither ended nor failed.
  bool More() const { return carried_ < carry_.size() || (!ended_ && !failure_); }

  // The body in order after the last piece: the bytes after its cut, then the connection's. A
  // failure of the connection is given once the bytes before it are.
  [[nodiscard]] base::Result<std::size_t> Read(char* buffer, std::size_t size) override;

 private:
  lib::http::Request& body_;
  std::string carry_;        // what followed the cut of the last piece
  std::size_t carried_ = 0;  // of which this much has been handed on
  char before_ = '\0';       // the byte before the first one not handed on
  bool ended_ = false;       // the connection said the body ended
  base::Error failure_;      // the connection failed
};

}  // namespace api::http::export_api
