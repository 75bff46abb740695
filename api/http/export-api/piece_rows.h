#pragma once

// The rows of one piece of a row stream, encoded ahead of the writer as if a row began where the
// encoding starts: the rows one after the other, each through the writer's format, until the
// piece ends or a row cannot be taken here. Whether they are the rows of the body is for the
// reader of the pieces to say: they are when the piece before ended between two rows exactly at
// this one's first byte.

#include <cstddef>
#include <string>
#include <string_view>

#include "api/http/export-api/row_decoder.h"
#include "api/http/export-api/row_encoder.h"
#include "internal/plugin-use-case/exporter.h"
#include "internal/plugin-use-case/row.h"

namespace api::http::export_api {

enum class PieceEnd {
  kRowLevel,   // the rows reach the end of the text, white space at most after them
  kInsideRow,  // the row at `taken` is not encoded: it goes past the text, the encoder
               // declined it (malformed, beyond what the encoder takes on, or a failure), or it
               // alone would take more than the room
  kMismatch,   // the row at `taken` has `width` values, not the format's number
  kFull,       // the row at `taken` does not fit the room left; the rows from it are still to
               // encode
};

struct PieceRows {
  std::string text;       // the rows through the format, back to back
  std::size_t rows = 0;   // how many
  std::size_t taken = 0;  // where they end in the text: a row or white space begins there
  PieceEnd end = PieceEnd::kInsideRow;
  std::size_t width = 0;  // kMismatch: the values of the row at `taken`
};

class PieceEncoder {
 public:
  // Rows beyond `limits` are left to the value path, which refuses them.
  explicit PieceEncoder(const RowLimits& limits);

  // Encodes the rows of `text` from its byte `from`, where a row or white space begins, through
  // `format` into `rows`, replacing what they held, as long as their text fits in `room` bytes.
  // `complete` when nothing follows `text` in the body. What fails here (memory, say) ends the
  // rows at the row it met, for the value path to meet again.
  void Encode(std::string_view text, bool complete, std::size_t from,
              const internal::plugin_use_case::RowFormat& format, std::size_t room,
              PieceRows& rows) noexcept;

 private:
  const std::size_t max_value_bytes_;
  RowEncoder encoder_;
};

}  // namespace api::http::export_api
