// The two operations that read a row stream: the column list is decoded here, the rows as the
// use case's writer takes them, those of the pieces read ahead encoded on its pool.

#include <utility>

#include "api/http/export-api/answers.h"
#include "api/http/export-api/columns.h"
#include "api/http/export-api/handler.h"
#include "api/http/export-api/records.h"
#include "api/http/export-api/rows_chan.h"
#include "api/http/export-api/stream_result.h"
#include "tools/logging/system-logger/system_logger.h"

namespace api::http::export_api {

namespace uc = ::internal::plugin_use_case;

// The column list is decoded before the use case is called, so a bad list is answered without a
// document being started. The rows then continue on the same decoder, right behind the list.
void handler::Export(lib::http::Context& c) {
  uc::ExporterInterface* exporting = exporter(c);
  if (exporting == nullptr) return;
  RowsAhead body(c.Req(), RowLimits{});
  RowDecoder decoder(body);
  auto columns = decodeColumns(c.Ctx(), decoder);
  if (!columns) {
    restService->ResponseError(c, invalidJsonFormat(columns.error()));
    return;
  }
  RowsChan rows = getRowsChan(c.Ctx(), decoder, body);
  auto document = exporting->Export(
      c.Ctx(), {.ColumnsInfo = toColumnInfo(std::move(*columns)), .RowsChan = &rows});
  // A document can come back although the rows broke off, so its presence alone does not mean
  // success. Finish brings out the rows' own failure, and the join keeps both when the writer
  // failed too.
  const base::Error err = base::Join(document ? base::Error() : document.error(), rows.Finish());
  if (err) {
    // The document, if there is one, goes unread.
    if (document) {
      // A failure to close is only logged, because the request is about to be answered with err.
      if (base::Error closed = (*document)->Close()) {
        tools::logging::system_logger::Get().ErrorfWithCtx(
            c.Ctx(), "plugin_api Export Close failed: {}", closed);
      }
    }
    restService->ResponseError(c, exportFailure(err));
    return;
  }
  streamResult(c, **document);
}

void handler::ExportToArchive(lib::http::Context& c) {
  uc::ExporterInterface* exporting = exporter(c);
  if (exporting == nullptr) return;
  ExportToArchiveURI uri;
  // Bound before the body is wrapped for reading, so a missing parameter is answered without
  // decoding the columns.
  if (base::Error err = restService->BindUri(c, uri)) {
    restService->ResponseError(c, err);
    return;
  }
  RowsAhead body(c.Req(), RowLimits{});
  RowDecoder decoder(body);
  auto columns = decodeColumns(c.Ctx(), decoder);
  if (!columns) {
    restService->ResponseError(c, invalidJsonFormat(columns.error()));
    return;
  }
  RowsChan rows = getRowsChan(c.Ctx(), decoder, body);
  const base::Error written = exporting->ExportToArchive(
      c.Ctx(),
      {.ID = std::move(uri.ArchiveIDUri.ArchiveID), .NewPageName = std::move(uri.NewPageName)},
      {.ColumnsInfo = toColumnInfo(std::move(*columns)), .RowsChan = &rows});
  if (const base::Error err = base::Join(written, rows.Finish())) {
    // err decides which answer is given, even if a malformed row is joined to it; written is
    // passed separately so that the rows' error stays out of the source.
    restService->ResponseError(c, archiveFailure(err, written));
    return;
  }
  c.Status(200);
  c.Abort();
}

}  // namespace api::http::export_api
