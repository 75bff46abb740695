#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/http/plugin-api/plugin_api.h"
#include "api/http/plugin-api/testing/handlers.h"
#include "tools/server-errors/server_errors.h"

namespace api::http::plugin_api {
namespace {

using internal::service_tools::rest_service::NewRestService;
using testing::Call;
using testing::CapableUseCase;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::PlainUseCase;
namespace server_errors = tools::server_errors;

// Builds a request body with one connection field: ConnectTo("sum") gives
// {"connect_fields":[{"name":"file","value":"sum"}]}. Doubled braces in the format string stand
// for single ones.
std::string ConnectTo(std::string_view value, std::string_view key = "connect_fields") {
  return fmt::format(R"({{"{}":[{{"name":"file","value":"{}"}}]}})", key, value);
}

// One operation as a member pointer on the Handler interface, so that a loop can call each of them
// on whichever handler a test builds.
struct Route {
  std::string name;
  void (Handler::*op)(lib::http::Context&);
  std::string body;    // empty: the operation takes none
  std::string call;    // what the capable use case records
  std::string answer;  // what it answers, as JSON
};

const std::vector<Route>& Routes() {
  // Each body carries its own value, which must come back in the recorded call: "sum" in,
  // "Aggregate sum" out. That shows the body was bound and handed on. The answers differ as well,
  // so a route wired to the wrong operation fails.
  static const std::vector<Route> routes = {
      {"dataset-list", &Handler::DatasetList, ConnectTo("list", "connectFields"),
       "DatasetList list", R"({"rows":null,"total":1})"},
      {"dataset-table", &Handler::DatasetTable, ConnectTo("table"), "DatasetTable table",
       R"({"columns":null,"rows":null,"total":2})"},
      {"get-rows", &Handler::GetRows, ConnectTo("rows"), "GetRows rows",
       R"({"rows":null,"total":3})"},
      {"get-dsn", &Handler::GetDsn, ConnectTo("dsn"), "GetDsn dsn", R"({"DSN":"json://a"})"},
      {"aggregate", &Handler::Aggregate, ConnectTo("sum"), "Aggregate sum",
       R"({"rows":[{"sum":4}]})"},
      {"count-aggregate", &Handler::CountAggregate, ConnectTo("count"), "CountAggregate count",
       R"({"total":5})"},
      {"table-list", &Handler::TableList, ConnectTo("tables"), "TableList tables",
       R"({"rows":null,"total":6})"},
      {"aggregate-func-implemented", &Handler::AggregateFuncsImplemented, "",
       "AggregateFuncsImplemented", R"(["sum","count"])"},
  };
  return routes;
}

TEST(CapabilityTest, WithoutTheCapabilityTheAnswerIs501AndTheBodyStaysUnread) {
  auto use_case = std::make_shared<PlainUseCase>();
  auto handler = NewHandler(NewRestService(), use_case);
  for (const Route& route : Routes()) {
    // The two broken bodies would fail to decode, so a 501 for them shows that the capability is
    // checked first.
    for (const std::string& body : {route.body, std::string("{"), std::string("not json")}) {
      SCOPED_TRACE(route.name + " with " + body);
      Call call(body);
      ((*handler).*route.op)(call.c);
      EXPECT_EQ(call.recorder.status, 501);
      // With an empty body, the status alone does not show that an answer was sent; this does.
      EXPECT_TRUE(call.recorder.Written());
      EXPECT_EQ(call.recorder.body, "");
      EXPECT_FALSE(call.recorder.headers.Has("Content-Type"));
      EXPECT_TRUE(call.c.IsAborted());
      EXPECT_FALSE(call.body_source.read);
    }
  }
  // One use case serves the whole loop, so this single check covers every route and body.
  EXPECT_THAT(use_case->calls, IsEmpty());
}

TEST(CapabilityTest, WithTheCapabilityTheOperationIsCalledAndAnswered) {
  for (const Route& route : Routes()) {
    SCOPED_TRACE(route.name);
    // Made afresh for each route, so that `calls` holds just the one call under test.
    auto use_case = std::make_shared<CapableUseCase>();
    Call call(route.body);
    ((*NewHandler(NewRestService(), use_case)).*route.op)(call.c);
    EXPECT_EQ(call.recorder.status, 200);
    EXPECT_EQ(call.recorder.headers.Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(call.recorder.body, route.answer);
    EXPECT_THAT(use_case->calls, ElementsAre(route.call));
    // The operation without a request body must leave it untouched; the others must read it.
    EXPECT_EQ(call.body_source.read, !route.body.empty());
  }
}

TEST(CapabilityTest, FailuresAreAnsweredThroughTheRestService) {
  const std::string fallback =
      R"({"code":"internal server error","Title":"Internal server error",)"
      R"("Message":"unhandled server error","HttpCode":500,"SourceError":{},"Errors":null})";
  struct Case {
    std::string name;
    void (Handler::*op)(lib::http::Context&);
    std::string body;
    base::Error failure;
    int status;
    std::string answer;
    // Separates the two kinds of failure: 1 when the operation ran and failed, 0 when the body did
    // not bind and the operation was never reached.
    std::size_t calls;
  };
  // The service error is wrapped once more, and its status and texts must still be found beneath
  // the wrapping. A plain error gets the fallback, which does not show "catalogue unreadable". The
  // last two cases set no failure, so their 500 can only come from the body.
  const std::vector<Case> cases = {
      {"service error", &Handler::GetRows, ConnectTo("rows"),
       base::Wrap(base::Error::Of(server_errors::ServiceError{.Type = server_errors::kBadRequest,
                                                              .Title = "Bad request",
                                                              .Message = "no such table",
                                                              .HttpCode = 400}),
                  "database GetRows failed"),
       400,
       R"({"code":"bad request","httpCode":400,"title":"Bad request","message":"no such table",)"
       R"("traceID":"0af7651916cd43dd8448eb211c80319c"})",
       1},
      {"plain error without context", &Handler::TableList, ConnectTo("tables"),
       base::Error::New("catalogue unreadable"), 500, fallback, 1},
      {"malformed body", &Handler::Aggregate, "{", {}, 500, fallback, 0},
      {"member of the wrong type",
       &Handler::CountAggregate,
       R"({"connect_fields":7})",
       {},
       500,
       fallback,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto use_case = std::make_shared<CapableUseCase>();
    use_case->failure = c.failure;
    Call call(c.body);
    ((*NewHandler(NewRestService(), use_case)).*c.op)(call.c);
    EXPECT_EQ(call.recorder.status, c.status);
    EXPECT_EQ(call.recorder.body, c.answer);
    EXPECT_EQ(use_case->calls.size(), c.calls);
    // Serve does not abort after a failure itself, so this holds only because ResponseError stops
    // the chain.
    EXPECT_TRUE(call.c.IsAborted());
  }
}

}  // namespace
}  // namespace api::http::plugin_api
