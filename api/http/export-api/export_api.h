#pragma once

// The HTTP face of exporting: a table streamed in as JSON values and written out by the use case,
// either sent straight back as one document or kept as a page of a zip archive that is downloaded
// at the end. Every operation asks the use case, per request, whether it can export; without that
// capability the answer is 501 with an empty body and nothing of the request is read.

#include <memory>

#include "internal/plugin-use-case/plugin_use_case.h"
#include "internal/service-tools/rest-service/rest_service.h"
#include "lib/http/context.h"

namespace api::http::export_api {

// Failures are answered through the REST service's ResponseError: "invalid json format" when the
// column list cannot be read, "num of expected and actual columns mismatch" when a row's length
// differs from it, "archive with provided id not exist or in use" for an unknown or busy archive
// (all 400); anything else as it is (500 unless it carries a service error).
class Handler {
 public:
  virtual ~Handler() = default;

  // POST /api/v1/export: row stream in, 200 with the export document streamed back.
  virtual void Export(lib::http::Context& c) = 0;
  // POST /api/v1/archive: 200 with CreateArchiveResponse; stops the chain.
  virtual void CreateArchive(lib::http::Context& c) = 0;
  // POST /api/v1/archive/:id/:page_name/export: row stream in, the table becomes page
  // `page_name` of the archive; 200 with an empty body, stops the chain.
  virtual void ExportToArchive(lib::http::Context& c) = 0;
  // POST /api/v1/archive/:id/download: 200 with the zip file streamed back; the archive is gone
  // afterwards.
  virtual void DownloadArchive(lib::http::Context& c) = 0;
};

// Throws std::invalid_argument when either dependency is absent.
std::shared_ptr<Handler> NewHandler(
    std::shared_ptr<internal::service_tools::rest_service::Service> rest_service,
    std::shared_ptr<internal::plugin_use_case::Interface> plugin_use_case);

}  // namespace api::http::export_api
