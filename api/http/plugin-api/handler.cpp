#include "api/http/plugin-api/handler.h"

#include <stdexcept>
#include <utility>

namespace api::http::plugin_api {

namespace pc = tools::remote::plugin_client;
using internal::service_tools::rest_service::BodyDecoding;

handler::handler(std::shared_ptr<internal::service_tools::rest_service::Service> rest_service,
                 std::shared_ptr<internal::plugin_use_case::Interface> plugin_use_case)
    : restService(std::move(rest_service)), pluginUseCase(std::move(plugin_use_case)) {}

// Binds nothing, so the request body stays unread, and has no failure to report.
void handler::Info(lib::http::Context& c) { c.JSON(200, pluginUseCase->Info(c.Ctx())); }

void handler::GetColumns(lib::http::Context& c) {
  pc::GetColumnsRequest request;
  if (base::Error err = restService->Bind(c, request, BodyDecoding::kJson)) {
    restService->ResponseError(c, err);
    return;
  }
  auto columns = pluginUseCase->GetColumns(c.Ctx(), request);
  if (!columns) {
    restService->ResponseError(c, columns.error());
    return;
  }
  c.JSON(200, *columns);
}

void handler::CheckConnection(lib::http::Context& c) {
  pc::ConnectRequest request;
  if (base::Error err = restService->Bind(c, request, BodyDecoding::kJson)) {
    restService->ResponseError(c, err);
    return;
  }
  if (base::Error err = pluginUseCase->CheckConnection(c.Ctx(), request)) {
    restService->ResponseError(c, err);
    return;
  }
  c.Status(200);
}

std::shared_ptr<Handler> NewHandler(
    std::shared_ptr<internal::service_tools::rest_service::Service> rest_service,
    std::shared_ptr<internal::plugin_use_case::Interface> plugin_use_case) {
  if (!rest_service) {
    throw std::invalid_argument("api http plugin_api NewHandler: rest service is nil!");
  }
  if (!plugin_use_case) {
    throw std::invalid_argument("api http plugin_api NewHandler: plugin use case is nil!");
  }
  return std::make_shared<handler>(std::move(rest_service), std::move(plugin_use_case));
}

}  // namespace api::http::plugin_api
