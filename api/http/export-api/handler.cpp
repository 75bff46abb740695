/*
 * Creates and downloads archives over HTTP, and builds the handler once its dependencies are
 * checked. An operation first asks exporter for the export capability and returns at once on null,
 * since the 501 has been set by then. Failures before streaming go through the REST service and
 * end the operation, so a request is not answered twice.
 */
#include "api/http/export-api/handler.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "api/http/export-api/answers.h"
#include "api/http/export-api/records.h"
#include "api/http/export-api/stream_result.h"
#include "tools/server-errors/server_errors.h"

namespace api::http::export_api {

namespace uc = ::internal::plugin_use_case;

handler::handler(std::shared_ptr<internal::service_tools::rest_service::Service> rest_service,
                 std::shared_ptr<internal::plugin_use_case::Interface> plugin_use_case)
    : restService(std::move(rest_service)), pluginUseCase(std::move(plugin_use_case)) {}

uc::ExporterInterface* handler::exporter(lib::http::Context& c) const {
  // The capability is found at run time by the use case's dynamic type. The pointer is borrowed:
  // pluginUseCase keeps the object alive.
  auto* capable = dynamic_cast<uc::ExporterInterface*>(pluginUseCase.get());
  if (capable == nullptr) c.AbortWithStatus(501);
  return capable;
}

void handler::CreateArchive(lib::http::Context& c) {
  uc::ExporterInterface* exporting = exporter(c);
  if (exporting == nullptr) return;
  auto id = exporting->CreateArchive(c.Ctx());
  if (!id) {
    // The archives open are the service's to bound, not one caller's: a 503 that says when to
    // come back, rather than a 429.
    const auto* refused = id.error().As<tools::server_errors::ServiceError>();
    // The header has to be set before ResponseError writes the answer. Errors without a service
    // error, or with another status, go out without it.
    if (refused != nullptr && refused->HttpCode == 503) {
      c.Header("Retry-After", std::to_string(uc::kArchiveRetryAfter.count()));
    }
    restService->ResponseError(c, id.error());
    return;
  }
  c.JSON(200, CreateArchiveResponse{.ID = std::move(*id)});
  c.Abort();
}

void handler::DownloadArchive(lib::http::Context& c) {
  uc::ExporterInterface* exporting = exporter(c);
  if (exporting == nullptr) return;
  ArchiveIDUri uri;
  if (base::Error err = restService->BindUri(c, uri)) {
    restService->ResponseError(c, err);
    return;
  }
  auto zip = exporting->DownloadArchive(c.Ctx(), uri.ArchiveID);
  if (!zip) {
    // No row failure can be joined here, so the same error both selects the answer and supplies
    // its source.
    restService->ResponseError(c, archiveFailure(zip.error(), zip.error()));
    return;
  }
  streamResult(c, **zip);
}

std::shared_ptr<Handler> NewHandler(
    std::shared_ptr<internal::service_tools::rest_service::Service> rest_service,
    std::shared_ptr<internal::plugin_use_case::Interface> plugin_use_case) {
  // With both checks made here, the operations use the two pointers without testing them again.
  if (!rest_service) {
    throw std::invalid_argument("api http export_api NewHandler: rest service is nil!");
  }
  if (!plugin_use_case) {
    throw std::invalid_argument("api http export_api NewHandler: plugin use case is nil!");
  }
  return std::make_shared<handler>(std::move(rest_service), std::move(plugin_use_case));
}

}  // namespace api::http::export_api
