#pragma once

// The rows of a row stream as the writer takes them, as the text of the export document. The rows
// of pieces read ahead are encoded on the shared pool meanwhile and taken where they begin exactly
// where the reading in order stands (see rows_ahead.h); everything else is decoded in order on
// the writer's own thread as it asks, so that a row that spans two pieces, a body without line
// feeds and whatever the encoder declines read exactly as they do without pieces, errors
// included. Neither side holds the table.

#include <string>

#include "api/http/export-api/row_decoder.h"
#include "api/http/export-api/rows_ahead.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/plugin-use-case/exporter.h"

namespace api::http::export_api {

class RowsChan final : public internal::plugin_use_case::RowSource {
 public:
  // The rows of `decoder`, which stands after the column list and reads the body from `ahead`;
  // both are used by this alone from now on, under `ctx`, the request's context.
  RowsChan(const base::Context& ctx, RowDecoder& decoder, RowsAhead& ahead)
      : request_(ctx), decoder_(decoder), ahead_(ahead) {}
  RowsChan(const RowsChan&) = delete;
  RowsChan& operator=(const RowsChan&) = delete;
  ~RowsChan() override { ahead_.Stop(); }

  // The next rows; the end at the end of the body, on a decoding failure, once the request has
  // ended (looked at before each piece and each row read in order) or after Finish. Nothing it
  // meets is thrown.
  internal::plugin_use_case::RowsText Next(
      const std::shared_ptr<const internal::plugin_use_case::RowFormat>& format,
      base::WorkPool& pool) override;

  // The finishing operation: no row is decoded after it, the work ahead is dropped or waited
  // for, and what is left of the body stays unread. The error that ended the rows: none at the
  // end of the body or when the writer stopped first; a decoding failure wrapped with
  // "plugin_api - getRowsChan Decode failed"; the request context's error when it ended first.
  [[nodiscard]] base::Error Finish();

 private:
  internal::plugin_use_case::RowsText Step(
      const std::shared_ptr<const internal::plugin_use_case::RowFormat>& format,
      base::WorkPool& pool);
  // No row after this; `why`, if any, is the rows' error.
  void End(base::Error why = {});

  const base::Context request_;
  RowDecoder& decoder_;
  RowsAhead& ahead_;
  internal::plugin_use_case::Row row_;  // the row decoded last, its room kept for the next
  std::string text_;                    // rows decoded in order, on their way to the writer
  bool ended_ = false;
  base::Error result_;
};

// The rows of `decoder`, which stands after the column list and reads from `ahead`, and their
// finishing operation.
RowsChan getRowsChan(const base::Context& ctx, RowDecoder& decoder, RowsAhead& ahead);

}  // namespace api::http::export_api
