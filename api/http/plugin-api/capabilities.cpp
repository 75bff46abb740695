// The eight operations that only some plugins offer. Each asks the use case at run time whether
// it has the operation's capability.

#include "api/http/plugin-api/handler.h"

namespace api::http::plugin_api {
namespace {

namespace pc = tools::remote::plugin_client;
namespace uc = ::internal::plugin_use_case;
using ::internal::service_tools::rest_service::BodyDecoding;
using ::internal::service_tools::rest_service::Service;

// The use case as `Capability`. Without it the answer is 501 with an empty body, given before
// anything of the request body is read.
template <class Capability>
Capability* Capable(lib::http::Context& c, uc::Interface& use_case) {
  // The cast looks at the object's run-time class, so a use case gains an operation just by also
  // deriving from its interface; there is no list to keep in step.
  auto* capable = dynamic_cast<Capability*>(&use_case);
  if (capable == nullptr) c.AbortWithStatus(501);
  return capable;
}

// Takes a base::Result so that T can be deduced from it; the success value must have a JSON form.
template <class T>
void Answer(lib::http::Context& c, Service& rest, const base::Result<T>& result) {
  if (!result) {
    rest.ResponseError(c, result.error());
    return;
  }
  c.JSON(200, *result);
}

// Binds a `Request` from the body and answers what `call(capability, request)` gives.
template <class Capability, class Request, class Call>
void Serve(lib::http::Context& c, Service& rest, uc::Interface& use_case, const Call& call) {
  // Has to stay ahead of Bind: otherwise a malformed body sent to a plugin without the operation
  // would get a decoding error instead of 501.
  Capability* capable = Capable<Capability>(c, use_case);
  if (capable == nullptr) return;
  Request request;
  // A body that does not bind ends the request here, so the use case never sees a half-filled
  // request.
  if (base::Error err = rest.Bind(c, request, BodyDecoding::kJson)) {
    rest.ResponseError(c, err);
    return;
  }
  Answer(c, rest, call(*capable, request));
}

}  // namespace

// The capability and request types are spelled out because they cannot be deduced; the lambda's
// type is. It may capture `c` by reference since Serve calls it before returning.
void handler::DatasetList(lib::http::Context& c) {
  Serve<uc::ApiInterfaceList, pc::DatasetListRequest>(
      c, *restService, *pluginUseCase,
      [&c](auto& source, const auto& request) { return source.DatasetList(c.Ctx(), request); });
}

void handler::DatasetTable(lib::http::Context& c) {
  Serve<uc::ApiInterfaceTable, pc::DatasetTableRequest>(
      c, *restService, *pluginUseCase,
      [&c](auto& source, const auto& request) { return source.DatasetTable(c.Ctx(), request); });
}

void handler::GetRows(lib::http::Context& c) {
  Serve<uc::TabularSourceInterface, pc::GetRowsRequest>(
      c, *restService, *pluginUseCase,
      [&c](auto& source, const auto& request) { return source.GetRows(c.Ctx(), request); });
}

// The response is wrapped in a Result by hand, the form Answer needs to deduce its type. This
// operation gets no context.
void handler::GetDsn(lib::http::Context& c) {
  Serve<uc::DatabaseInterface, pc::GetDSNRequest>(
      c, *restService, *pluginUseCase, [](auto& database, const auto& request) {
        return base::Result<pc::GetDSNResponse>(database.GetDsn(request));
      });
}

// Shares uc::DatabaseInterface with GetDsn, CountAggregate, TableList and
// AggregateFuncsImplemented, so a use case offers all five or none.
void handler::Aggregate(lib::http::Context& c) {
  Serve<uc::DatabaseInterface, pc::GetAggregateRequest>(
      c, *restService, *pluginUseCase,
      [&c](auto& database, const auto& request) { return database.Aggregate(c.Ctx(), request); });
}

void handler::CountAggregate(lib::http::Context& c) {
  Serve<uc::DatabaseInterface, pc::CountAggregateRequest>(
      c, *restService, *pluginUseCase, [&c](auto& database, const auto& request) {
        return database.CountAggregate(c.Ctx(), request);
      });
}

// No context is passed, so this call gives the use case no sign that the request has ended.
void handler::TableList(lib::http::Context& c) {
  Serve<uc::DatabaseInterface, pc::TableListRequest>(
      c, *restService, *pluginUseCase,
      [](auto& database, const auto& request) { return database.TableList(request); });
}

// Has no request to bind and no error to answer, so it bypasses Serve and must do the null check
// itself.
void handler::AggregateFuncsImplemented(lib::http::Context& c) {
  auto* database = Capable<uc::DatabaseInterface>(c, *pluginUseCase);
  if (database == nullptr) return;
  c.JSON(200, database->AggregateFuncsImplemented());
}

}  // namespace api::http::plugin_api
