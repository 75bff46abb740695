#pragma once

// The HTTP face of a data-source plugin. Every plugin answers info, get-columns, check-connection
// and load-data; the other eight operations belong to capabilities that only some use cases have,
// and a handler without its capability answers 501 with an empty body, leaving the request body
// unread.

#include <memory>

#include "internal/plugin-use-case/plugin_use_case.h"
#include "internal/service-tools/rest-service/rest_service.h"
#include "lib/http/context.h"

namespace api::http::plugin_api {

// Request bodies are bound through the REST service; every failure before a load-data stream
// starts is answered by its ResponseError.
class Handler {
 public:
  virtual ~Handler() = default;

  // GET /api/v1/info: 200 with the use case's InfoResponse.
  virtual void Info(lib::http::Context& c) = 0;
  // POST /api/v1/get-columns: GetColumnsRequest in, 200 with GetColumnsResponse.
  virtual void GetColumns(lib::http::Context& c) = 0;
  // POST /api/module/v1/check-connection: ConnectRequest in, 200 with an empty body.
  virtual void CheckConnection(lib::http::Context& c) = 0;

  // POST /api/v1/load-data, first handler: binds the LoadDataRequest, keeps it under "body" and
  // sends the NDJSON header at once. A bad body is answered by ResponseError, which stops the
  // route.
  virtual void LoadDataMiddleware(lib::http::Context& c) = 0;
  // POST /api/v1/load-data, second handler: one NDJSON line per batch, each sent as it is
  // written, ended by the complete batch or by one error line. A cancelled request or a client
  // that went away ends the stream without a last line. The load's task is stopped and joined
  // before this returns.
  virtual void LoadData(lib::http::Context& c) = 0;

  // The capability operations: 200 with the answer as JSON, 501 without the capability.
  virtual void DatasetList(lib::http::Context& c) = 0;                // ApiInterfaceList
  virtual void DatasetTable(lib::http::Context& c) = 0;               // ApiInterfaceTable
  virtual void GetRows(lib::http::Context& c) = 0;                    // TabularSourceInterface
  virtual void GetDsn(lib::http::Context& c) = 0;                     // DatabaseInterface
  virtual void Aggregate(lib::http::Context& c) = 0;                  // DatabaseInterface
  virtual void CountAggregate(lib::http::Context& c) = 0;             // DatabaseInterface
  virtual void TableList(lib::http::Context& c) = 0;                  // DatabaseInterface
  virtual void AggregateFuncsImplemented(lib::http::Context& c) = 0;  // DatabaseInterface, no body
};

// Throws std::invalid_argument when either dependency is absent.
std::shared_ptr<Handler> NewHandler(
    std::shared_ptr<internal::service_tools::rest_service::Service> rest_service,
    std::shared_ptr<internal::plugin_use_case::Interface> plugin_use_case);

}  // namespace api::http::plugin_api
