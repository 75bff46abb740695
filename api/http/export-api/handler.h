#pragma once

// The one implementation of Handler, private to this package; the operations that read a row
// stream are in export.cpp, the others in handler.cpp.

#include <memory>

#include "api/http/export-api/export_api.h"
#include "internal/plugin-use-case/exporter.h"

namespace api::http::export_api {

class handler final : public Handler {
 public:
  handler(std::shared_ptr<internal::service_tools::rest_service::Service> rest_service,
          std::shared_ptr<internal::plugin_use_case::Interface> plugin_use_case);

  void Export(lib::http::Context& c) override;
  void CreateArchive(lib::http::Context& c) override;
  void ExportToArchive(lib::http::Context& c) override;
  void DownloadArchive(lib::http::Context& c) override;

 private:
  // The use case as an exporter, asked anew for every request. Without the capability the answer
  // is 501 with an empty body, and the result null.
  internal::plugin_use_case::ExporterInterface* exporter(lib::http::Context& c) const;

  const std::shared_ptr<internal::service_tools::rest_service::Service> restService;
  const std::shared_ptr<internal::plugin_use_case::Interface> pluginUseCase;
};

}  // namespace api::http::export_api
