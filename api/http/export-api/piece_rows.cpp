#include "api/http/export-api/piece_rows.h"

#include <algorithm>

namespace api::http::export_api {
namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

PieceEncoder::PieceEncoder(const RowLimits& limits)
    : max_value_bytes_(limits.max_value_bytes), encoder_(limits.max_depth) {}

void PieceEncoder::Encode(std::string_view text, bool complete, std::size_t from,
                          const internal::plugin_use_case::RowFormat& format, std::size_t room,
                          PieceRows& rows) noexcept {
  rows.text.clear();
  rows.rows = 0;
  rows.width = 0;
  std::size_t at = from;
  try {
    for (;;) {
      while (at < text.size() && IsJsonSpace(text[at])) ++at;
      rows.taken = at;
      if (at == text.size()) {
        rows.end = PieceEnd::kRowLevel;
        return;
      }
      // As the decoder hands a row over: never more than a value may take.
      const std::size_t left = text.size() - at;
      const std::size_t seen = std::min(left, max_value_bytes_);
      const EncodedRow encoded = encoder_.Encode(text.substr(at, seen), complete && seen == left);
      if (encoded.outcome != RowEncoding::kEncoded) {
        rows.end = PieceEnd::kInsideRow;
        return;
      }
      const internal::plugin_use_case::RowView row = encoder_.Encoded();
      if (row.size() != format.Width()) {
        rows.end = PieceEnd::kMismatch;
        rows.width = row.size();
        return;
      }
      // A row larger than the room on its own is the reading in order's, one at a time.
      const std::size_t bound = format.SizeBound(row);
      if (bound > room || rows.text.size() + bound > room) {
        rows.end = bound > room ? PieceEnd::kInsideRow : PieceEnd::kFull;
        return;
      }
      const std::size_t before = rows.text.size();
      try {
        format.Append(row, rows.text);
      } catch (...) {
        rows.text.resize(before);
        throw;
      }
      ++rows.rows;
      at += encoded.length;
    }
  } catch (...) {
    // rows.taken is the row that failed: the reading in order takes it from there.
    rows.end = PieceEnd::kInsideRow;
  }
}

}  // namespace api::http::export_api
