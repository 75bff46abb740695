#include "api/http/export-api/rows_chan.h"

#include <exception>
#include <utility>

namespace api::http::export_api {

RowsChan::RowsChan(const base::Context& ctx, RowDecoder& decoder)
    : request_(ctx), task_ctx_(base::WithCancel(ctx)), task_([this, &decoder] {
        result_ = Decode(decoder);
        rows_.Close(task_ctx_.first);
      }) {}

RowsChan::~RowsChan() { static_cast<void>(Finish()); }

base::Error RowsChan::Finish() {
  task_ctx_.second();
  if (task_.joinable()) task_.join();
  return result_;
}

base::Error RowsChan::Decode(RowDecoder& decoder) {
  const base::Context& ctx = task_ctx_.first;
  try {
    for (;;) {
      // A stop leaves no error (request_.Err() is empty then); the request's end does.
      if (ctx.Done()) return request_.Err();
      internal::plugin_use_case::Row row = rows_.NewRow();
      // The body is read under the request's context: once asked for, a row is decoded whole.
      auto decoded = decoder.Next(request_, row, rows_.Storage());
      if (!decoded) return base::Wrap(decoded.error(), "plugin_api - getRowsChan Decode failed");
      if (!*decoded) return {};
      if (!rows_.Send(ctx, std::move(row), decoder.LastValueBytes())) return request_.Err();
    }
  } catch (const std::exception& e) {
    // Out of memory inside the parser, say: it must not end the process from this thread.
    return base::Wrap(base::Error::New(e.what()), "plugin_api - getRowsChan Decode failed");
  }
}

std::unique_ptr<RowsChan> getRowsChan(const base::Context& ctx, RowDecoder& decoder) {
  return std::make_unique<RowsChan>(ctx, decoder);
}

}  // namespace api::http::export_api
