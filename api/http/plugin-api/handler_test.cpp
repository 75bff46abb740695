#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "api/http/plugin-api/plugin_api.h"
#include "api/http/plugin-api/testing/handlers.h"
#include "tools/server-errors/server_errors.h"

namespace api::http::plugin_api {
namespace {

using internal::service_tools::rest_service::NewRestService;
using testing::Call;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using testing::PlainUseCase;
using ::testing::StartsWith;
namespace server_errors = tools::server_errors;

// Compared as a whole, so key order and capitals count: this body has "HttpCode" where the answer
// to a ServiceError has "httpCode".
constexpr std::string_view kFallbackBody =
    R"({"code":"internal server error","Title":"Internal server error",)"
    R"("Message":"unhandled server error","HttpCode":500,"SourceError":{},"Errors":null})";

TEST(NewHandlerTest, AbsentDependenciesStopConstruction) {
  auto rest = NewRestService();
  auto use_case = std::make_shared<PlainUseCase>();
  EXPECT_NO_THROW(NewHandler(rest, use_case));
  for (const auto& [r, u] :
       {std::pair{rest, std::shared_ptr<PlainUseCase>()},
        std::pair{std::shared_ptr<internal::service_tools::rest_service::Service>(), use_case}}) {
    try {
      NewHandler(r, u);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), EndsWith("is nil!"));
    }
  }
}

TEST(HandlerTest, InfoAnswersTheUseCasesDescription) {
  auto use_case = std::make_shared<PlainUseCase>();
  use_case->info.PluginName = "file-json";
  use_case->info.Version = "2.7.1";
  Call call("");
  // Call sets POST by itself; this replaces it before the handler runs.
  call.request.method = "GET";
  NewHandler(NewRestService(), use_case)->Info(call.c);
  EXPECT_EQ(call.recorder.status, 200);
  EXPECT_EQ(call.recorder.headers.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_THAT(
      call.recorder.body,
      StartsWith(R"({"plugin_name":"file-json","datasource_types":null,"version":"2.7.1",)"));
  EXPECT_FALSE(call.body_source.read);
}

// get-columns and check-connection: bind, call, answer; every failure through ResponseError.
TEST(HandlerTest, GetColumnsAndCheckConnection) {
  struct Case {
    std::string name;
    // A pointer to a member of the interface lets one loop drive both operations; the call still
    // dispatches to the implementation.
    void (Handler::*op)(lib::http::Context&);
    std::string body;
    base::Error failure;
    int status;
    std::string answer;
    std::vector<std::string> calls;
  };
  const std::string file_a = R"({"connect_fields":[{"name":"file","value":"a.json"}]})";
  // The ServiceError lies under two wrapping messages. The answer must still find it: status 400
  // and the message "byteValue len is 0", with neither wrapper's text.
  const base::Error empty_document = base::Wrap(
      base::Wrap(base::Error::Of(server_errors::ServiceError{.Type = server_errors::kBadRequest,
                                                             .Title = "Bad request",
                                                             .Message = "byteValue len is 0",
                                                             .HttpCode = 400}),
                 "json_source Parse failed"),
      "plugin_use_case GetColumns failed");
  const std::vector<Case> cases = {
      {"columns",
       &Handler::GetColumns,
       file_a,
       {},
       200,
       R"({"columns":[],"progress_type":null})",
       {"GetColumns a.json"}},
      {"columns of an empty document",
       &Handler::GetColumns,
       file_a,
       empty_document,
       400,
       R"({"code":"bad request","httpCode":400,"title":"Bad request",)"
       R"("message":"byteValue len is 0","traceID":"0af7651916cd43dd8448eb211c80319c"})",
       {"GetColumns a.json"}},
      {"columns, malformed body",
       &Handler::GetColumns,
       "{",
       {},
       500,
       std::string(kFallbackBody),
       {}},
      {"connection", &Handler::CheckConnection, file_a, {}, 200, "", {"CheckConnection a.json"}},
      {"connection fails",
       &Handler::CheckConnection,
       file_a,
       base::Wrap(base::Error::New("connection refused"), "storage Download failed"),
       500,
       std::string(kFallbackBody),
       {"CheckConnection a.json"}},
      {"connection, empty body",
       &Handler::CheckConnection,
       "",
       {},
       500,
       std::string(kFallbackBody),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto use_case = std::make_shared<PlainUseCase>();
    // Makes the list present but empty, which the expected "columns":[] depends on.
    use_case->columns.Columns.emplace();
    use_case->failure = c.failure;
    // The default context carries the trace id that the 400 answer repeats as traceID.
    Call call(c.body);
    (*NewHandler(NewRestService(), use_case).*c.op)(call.c);
    EXPECT_EQ(call.recorder.status, c.status);
    EXPECT_EQ(call.recorder.body, c.answer);
    // A bare status sets no Content-Type, and the lookup then gives an empty string.
    EXPECT_EQ(call.recorder.headers.Get("Content-Type"),
              c.answer.empty() ? "" : "application/json; charset=utf-8");
    // After a failed bind the expected list is empty: the use case must not see a half-filled
    // request.
    EXPECT_THAT(use_case->calls, ElementsAreArray(c.calls));
  }
}

}  // namespace
}  // namespace api::http::plugin_api
