#pragma once

// The rows of a row stream as the writer takes them: each is decoded when the writer asks for it,
// on the writer's own thread, so that neither side holds the table and no thread is started per
// export. Decoding a row costs about as much as handing it to another thread did, so a task of
// its own only made the export slower.

#include "api/http/export-api/row_decoder.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/plugin-use-case/exporter.h"

namespace api::http::export_api {

class RowsChan final : public internal::plugin_use_case::RowSource {
 public:
  // The rows of `decoder`, which stands after the column list and is used by this alone from now
  // on, read under `ctx`, the request's context.
  RowsChan(const base::Context& ctx, RowDecoder& decoder) : request_(ctx), decoder_(decoder) {}
  RowsChan(const RowsChan&) = delete;
  RowsChan& operator=(const RowsChan&) = delete;

  // The next row; null at the end of the body, on a decoding failure, once the request has ended
  // (looked at before each row) or after Finish. Nothing it meets is thrown.
  const internal::plugin_use_case::Row* Next() override;

  // The finishing operation: no row is decoded after it, and what is left of the body stays
  // unread. The error that ended the rows: none at the end of the body or when the writer stopped
  // first; a decoding failure wrapped with "plugin_api - getRowsChan Decode failed"; the request
  // context's error when it ended first.
  [[nodiscard]] base::Error Finish();

 private:
  const base::Context request_;
  RowDecoder& decoder_;
  internal::plugin_use_case::Row row_;  // the row handed out last, its room kept for the next
  bool ended_ = false;
  base::Error result_;
};

// The rows of `decoder`, which stands after the column list, and their finishing operation.
RowsChan getRowsChan(const base::Context& ctx, RowDecoder& decoder);

}  // namespace api::http::export_api
