#include "api/http/export-api/rows_chan.h"

namespace api::http::export_api {
namespace {

namespace uc = ::internal::plugin_use_case;

// Rows read in order go to the writer in texts of about this much.
constexpr std::size_t kTextBlock = 64 * 1024;

}  // namespace

uc::RowsText RowsChan::Next(const std::shared_ptr<const uc::RowFormat>& format,
                            base::WorkPool& pool) {
  if (ended_) return {};
  text_.clear();
  try {
    return Step(format, pool);
  } catch (...) {
    // Out of memory inside the parser, say: it ends the rows, not the request's thread. The rows
    // decoded before it stay.
    End(base::Wrap(base::ErrorFromCurrentException(), "plugin_api - getRowsChan Decode failed"));
  }
  return {.text = text_, .mismatched_width = {}};
}

uc::RowsText RowsChan::Step(const std::shared_ptr<const uc::RowFormat>& shared,
                            base::WorkPool& pool) {
  const uc::RowFormat& format = *shared;
  if (request_.Done()) {
    End(request_.Err());
    return {};
  }
  ahead_.TopUp(request_, shared, pool);
  for (;;) {
    if (decoder_.Drained() && ahead_.RowsHere()) {
      if (!text_.empty()) return {.text = text_, .mismatched_width = {}};
      const PieceRows& rows = ahead_.TakeRowsHere();
      decoder_.Passed(rows.rows);
      ahead_.PassRows();
      if (rows.end == PieceEnd::kMismatch) {
        End();
        return {.text = rows.text, .mismatched_width = rows.width};
      }
      if (!rows.text.empty()) return {.text = rows.text, .mismatched_width = {}};
      continue;
    }
    if (request_.Done()) {
      End(request_.Err());
      return {.text = text_, .mismatched_width = {}};
    }
    // Once asked for, a row is decoded whole under the request's context.
    auto decoded = decoder_.NextRow(request_, row_);
    if (!decoded || !*decoded) {
      End(decoded ? base::Error()
                  : base::Wrap(decoded.error(), "plugin_api - getRowsChan Decode failed"));
      return {.text = text_, .mismatched_width = {}};
    }
    if (row_.size() != format.Width()) {
      End();
      return {.text = text_, .mismatched_width = row_.size()};
    }
    format.Append(row_.View(), text_);
    if (text_.size() >= kTextBlock) return {.text = text_, .mismatched_width = {}};
  }
}

void RowsChan::End(base::Error why) {
  ended_ = true;
  if (why) result_ = why;
  ahead_.Stop();
}

base::Error RowsChan::Finish() {
  End();
  return result_;
}

RowsChan getRowsChan(const base::Context& ctx, RowDecoder& decoder, RowsAhead& ahead) {
  return {ctx, decoder, ahead};
}

}  // namespace api::http::export_api
