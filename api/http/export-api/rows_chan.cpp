#include "api/http/export-api/rows_chan.h"

#include <system_error>
#include <utility>

#include "tools/server-errors/server_errors.h"

namespace api::http::export_api {

RowsChan::RowsChan(const base::Context& ctx, RowDecoder& decoder, const StartThread& start)
    : request_(ctx), task_ctx_(base::WithCancel(ctx)) {
  std::function<void()> run = [this, &decoder] {
    result_ = Decode(decoder);
    rows_.Close(task_ctx_.first);
  };
  task_ = start ? start(std::move(run)) : std::jthread(std::move(run));
}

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
  } catch (...) {
    // Out of memory inside the parser, say: it must not end the process from this thread.
    return base::Wrap(base::ErrorFromCurrentException(), "plugin_api - getRowsChan Decode failed");
  }
}

[[nodiscard]] base::Result<std::unique_ptr<RowsChan>> getRowsChan(
    const base::Context& ctx, RowDecoder& decoder, const RowsChan::StartThread& start) {
  try {
    return std::make_unique<RowsChan>(ctx, decoder, start);
  } catch (const std::system_error& e) {
    namespace server_errors = tools::server_errors;
    return base::Fail(base::Error::Of(
        server_errors::ServiceError{.Type = server_errors::kServiceUnavailable,
                                    .Title = "Service unavailable",
                                    .Message = "no thread could be started to read the rows",
                                    .HttpCode = 503,
                                    .SourceError = base::Error::New(e.what())}));
  }
}

}  // namespace api::http::export_api
