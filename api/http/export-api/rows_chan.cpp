#include "api/http/export-api/rows_chan.h"

namespace api::http::export_api {

const internal::plugin_use_case::Row* RowsChan::Next() {
  if (ended_) return nullptr;
  if (request_.Done()) {
    ended_ = true;
    result_ = request_.Err();
    return nullptr;
  }
  try {
    // Once asked for, a row is decoded whole under the request's context.
    auto decoded = decoder_.NextRow(request_, row_);
    if (decoded && *decoded) return &row_;
    if (!decoded) result_ = base::Wrap(decoded.error(), "plugin_api - getRowsChan Decode failed");
  } catch (...) {
    // Out of memory inside the parser, say: it ends the rows, not the request's thread.
    result_ =
        base::Wrap(base::ErrorFromCurrentException(), "plugin_api - getRowsChan Decode failed");
  }
  ended_ = true;
  return nullptr;
}

base::Error RowsChan::Finish() {
  ended_ = true;
  return result_;
}

RowsChan getRowsChan(const base::Context& ctx, RowDecoder& decoder) { return {ctx, decoder}; }

}  // namespace api::http::export_api
