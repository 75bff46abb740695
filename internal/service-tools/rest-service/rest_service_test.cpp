/*
 * Sends requests held in memory through the REST service and compares exact statuses, JSON bodies
 * and log lines. Small records and their field tables come first, chosen to pass or to fail at one
 * particular step. A helper ties request, body and recorder to one context, and the fixture adds a
 * service and a captured system logger. Most of the tests bind or validate a record and then
 * answer with the error they got; the last two check path translation and validator construction
 * directly.
 */
#include "internal/service-tools/rest-service/rest_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/io.h"
#include "internal/service-tools/rest-service/request_validation.h"
#include "lib/http/routing.h"
#include "lib/http/testing/recorder.h"
#include "lib/trace/span.h"
#include "tools/logging/system-logger/system_logger.h"
#include "tools/server-errors/server_errors.h"

namespace internal::service_tools::rest_service {
namespace {

namespace server_errors = tools::server_errors;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// List element whose required name shows that validation goes into lists and reports the index.
struct Item {
  std::string Name;
};
// Has a modifier on the name, a rule on the count and a nested list, so one Bind exercises
// reading, sanitising and validation.
struct Order {
  std::string Name;
  std::int64_t Count = 0;
  std::vector<Item> Items;
};

struct ArchiveUri {
  std::string ID;
};
// Embeds another record and has a 16-bit number, which sets the range that a path parameter may
// have.
struct PageUri {
  ArchiveUri Archive;
  std::string Name;
  std::uint16_t Number = 0;
};

// Has neither a JSON nor a URI table: it goes straight to Validate, which needs only the rules.
struct Credentials {
  std::string User;
  std::string Password;
};
// Its rule gt does not apply to a bool, so validation itself fails instead of finding a broken
// rule.
struct Misdeclared {
  bool Flag = true;
};
// Lists a modifier that the sanitiser does not know, shout, after the known trim.
struct Shouty {
  std::string Text;
};

}  // namespace

// A specialisation cannot sit in the unnamed namespace, so that one closes before the tables and
// reopens after them. The records stay reachable, because names in an unnamed namespace are
// visible in the one around it.
template <>
struct UriFields<ArchiveUri> {
  static constexpr auto kFields = std::tuple{base::Field{"id", &ArchiveUri::ID}};
};
template <>
struct UriFields<PageUri> {
  // The empty key marks an embedded record: its own table names the parameters, so "id" lands in
  // Archive.ID.
  static constexpr auto kFields =
      std::tuple{base::Field{"", &PageUri::Archive}, base::Field{"page_name", &PageUri::Name},
                 base::Field{"number", &PageUri::Number}};
};

}  // namespace internal::service_tools::rest_service

namespace base {
template <>
struct JsonFields<internal::service_tools::rest_service::Item> {
  using T = internal::service_tools::rest_service::Item;
  static constexpr auto kFields = std::tuple{Field{"name", &T::Name}};
};
template <>
struct JsonFields<internal::service_tools::rest_service::Order> {
  using T = internal::service_tools::rest_service::Order;
  static constexpr auto kFields =
      std::tuple{Field{"name", &T::Name}, Field{"count", &T::Count}, Field{"items", &T::Items}};
};
}  // namespace base

namespace lib::validator {
namespace rs = internal::service_tools::rest_service;
template <>
struct Fields<rs::Item> {
  // Has no kName: the tests reach an item only through an order, where the path starts with the
  // order's name, as in Order.items[2].name.
  static constexpr auto kFields = std::tuple{Field{"name", &rs::Item::Name, "required"}};
};
template <>
struct Fields<rs::Order> {
  static constexpr std::string_view kName = "Order";
  // The third argument holds rules and the fourth modifiers, so `name` is trimmed but has no rule
  // to break.
  static constexpr auto kFields =
      std::tuple{Field{"name", &rs::Order::Name, "", "trim"},
                 Field{"count", &rs::Order::Count, "gt=0"}, Field{"items", &rs::Order::Items}};
};
template <>
struct Fields<rs::ArchiveUri> {
  static constexpr std::string_view kName = "ArchiveUri";
  static constexpr auto kFields = std::tuple{Field{"id", &rs::ArchiveUri::ID, "required,gt=0"}};
};
template <>
struct Fields<rs::PageUri> {
  static constexpr std::string_view kName = "PageUri";
  // gt compares the length of a text but the value of a number: "abc" breaks gt=3 and 5 breaks
  // gt=5. The embedded record has a label here, unlike in its URI table, so an error in it is
  // keyed "ArchiveUri.id".
  static constexpr auto kFields =
      std::tuple{Field{"ArchiveUri", &rs::PageUri::Archive},
                 Field{"page_name", &rs::PageUri::Name, "required,gt=3"},
                 Field{"number", &rs::PageUri::Number, "gt=5"}};
};
template <>
struct Fields<rs::Credentials> {
  static constexpr std::string_view kName = "Credentials";
  static constexpr auto kFields =
      std::tuple{Field{"user", &rs::Credentials::User, "username-custom"},
                 Field{"password", &rs::Credentials::Password, "password-custom"}};
};
template <>
struct Fields<rs::Misdeclared> {
  static constexpr std::string_view kName = "Misdeclared";
  static constexpr auto kFields = std::tuple{Field{"flag", &rs::Misdeclared::Flag, "gt=1"}};
};
template <>
struct Fields<rs::Shouty> {
  static constexpr std::string_view kName = "Shouty";
  static constexpr auto kFields = std::tuple{Field{"text", &rs::Shouty::Text, "", "trim,shout"}};
};
}  // namespace lib::validator

namespace internal::service_tools::rest_service {
namespace {

// The exact 500 answer. It is the same for whatever plain error caused it, so one constant serves
// several tests.
constexpr std::string_view kFallbackBody =
    R"({"code":"internal server error","Title":"Internal server error",)"
    R"("Message":"unhandled server error","HttpCode":500,"SourceError":{},"Errors":null})";
// Spelled out again in the expected bodies, so a change here needs the same change there.
constexpr std::string_view kTraceId = "0af7651916cd43dd8448eb211c80319c";

// Starts no span; it only places a remote span context in a fresh context. SpanFromContext then
// yields this trace id, which gives an answer a traceID other than zeros.
base::Context ContextWithTrace() {
  const lib::trace::SpanContext remote(*lib::trace::TraceId::FromHex(kTraceId),
                                       *lib::trace::SpanId::FromHex("b7ad6b7169203331"),
                                       lib::trace::TraceFlags(1), {}, true);
  return lib::trace::ContextWithRemoteSpanContext(base::Context::Background(), remote);
}

// One request as a handler sees it, answered into memory.
struct Call {
  explicit Call(std::string body = {}, base::Context ctx = base::Context::Background())
      : body_source(std::move(body)), c(request, recorder, std::move(ctx)) {
    request.method = "POST";
    // The request gets a pointer to a member, so the body lives as long as the call.
    request.SetBody(&body_source);
  }
  void SetParams(std::vector<lib::http::Param> params) {
    // Takes the router's part: it supplies path parameters without any handlers, so binding needs
    // no route.
    c.SetHandlers(nullptr, "/test", std::move(params));
  }

  // Members are built in this order, so `c`, whose constructor takes the request and the recorder,
  // must come after both.
  lib::http::Request request;
  base::StringReader body_source;
  lib::http::testing::ResponseRecorder recorder;
  lib::http::Context c;
};

class RestServiceTest : public ::testing::Test {
 protected:
  // Runs once for the suite, as the system logger is shared by the whole process. The process id
  // keeps the directories of parallel runs apart.
  static void SetUpTestSuite() {
    log_dir_ = std::filesystem::temp_directory_path() /
               ("rest_service_test_" + std::to_string(::getpid()));
    tools::logging::system_logger::DefaultSystemLoggerInit((log_dir_ / "file-json.log").string(),
                                                           "file-json", "2.7.1", 4);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(log_dir_); }

  // Answers `error` through the service; returns what the system logger wrote.
  std::string Answer(Call& call, const base::Error& error) {
    ::testing::internal::CaptureStdout();
    // The logger writes to standard output as well as to its file, so capturing around this one
    // call isolates its record.
    service_->ResponseError(call.c, error);
    return ::testing::internal::GetCapturedStdout();
  }

  // The Errors of the validation error in `err`, as JSON; fails the test when there is none.
  static std::string FieldErrors(const base::Error& err) {
    const auto* found = err.As<server_errors::ServiceError>();
    if (found == nullptr || found->Type != server_errors::kValidationError) {
      // ASSERT macros need a void function, so the failure is recorded and an empty text returned
      // before `found` is dereferenced.
      ADD_FAILURE() << "not a validation error: " << err.Text();
      return {};
    }
    EXPECT_EQ(found->HttpCode, 400);
    EXPECT_FALSE(found->SourceError);
    return found->Errors.json;
  }

  // Static because SetUpTestSuite sets it before any fixture object exists.
  static inline std::filesystem::path log_dir_;
  // New for each test, since GoogleTest builds a fixture object per test.
  std::shared_ptr<Service> service_ = NewRestService();
};

// Covers three shapes of answer: a full service error under two wrappers, one without its optional
// parts, and a plain error that falls back to 500.
TEST_F(RestServiceTest, ResponseErrorBodies) {
  struct Case {
    std::string name;
    base::Error error;
    base::Context ctx;
    int status;
    std::string body;
    std::string logged;
  };
  // The details check the writer too: the keys z and a must come out sorted, and the angle
  // brackets as unicode escapes.
  const base::Error full = base::Error::Of(server_errors::ServiceError{
      .Type = server_errors::kBadRequest,
      .Title = "Bad request",
      .Message = "num of expected and actual columns mismatch",
      .HttpCode = 400,
      .SourceError = base::Error::New("want 2 columns, got 3"),
      .Errors = {base::ToJson(std::map<std::string, std::string>{{"z", "1"}, {"a", "<b>"}})}});
  // Without source and details, "error" and "errors" are left out of the body. Its case also has
  // no span, and traceID is then 32 zeros, not absent.
  const base::Error bare =
      base::Error::Of(server_errors::ServiceError{.Type = server_errors::kBadGateway,
                                                  .Title = "Bad gateway",
                                                  .Message = "file-storage can't be reached",
                                                  .HttpCode = 502});
  const std::vector<Case> cases = {
      {"service error under two wrappers",
       base::Wrap(base::Wrap(full, "plugin_use_case Export failed"), "export_api Export failed"),
       ContextWithTrace(), 400,
       R"({"code":"bad request","httpCode":400,"title":"Bad request",)"
       R"("message":"num of expected and actual columns mismatch","error":"want 2 columns, got 3",)"
       R"("errors":{"a":"\u003cb\u003e","z":"1"},"traceID":"0af7651916cd43dd8448eb211c80319c"})",
       "rest-service ResponseError: export_api Export failed: plugin_use_case Export failed: "
       "[bad request] - Bad request: num of expected and actual columns mismatch, error: want 2 "
       "columns, got 3"},
      {"service error without source, details or span", bare, base::Context::Background(), 502,
       R"({"code":"bad gateway","httpCode":502,"title":"Bad gateway",)"
       R"("message":"file-storage can't be reached","traceID":"00000000000000000000000000000000"})",
       "rest-service ResponseError: [bad gateway] - Bad gateway: file-storage can't be reached"},
      {"plain error", base::Wrap(base::Error::New("disk full"), "writer Write failed"),
       ContextWithTrace(), 500, std::string(kFallbackBody),
       "rest-service ResponseError: writer Write failed: disk full"},
  };
  for (const Case& c : cases) {
    Call call({}, c.ctx);
    const std::string log = Answer(call, c.error);
    EXPECT_EQ(call.recorder.status, c.status) << c.name;
    EXPECT_EQ(call.recorder.headers.Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(call.recorder.body, c.body) << c.name;
    EXPECT_TRUE(call.c.IsAborted()) << c.name;
    // The log shows the whole chain of prefixes, while the body shows only the service error's own
    // parts.
    EXPECT_THAT(log, HasSubstr("logLevel=error message=\"" + c.logged + "\"")) << c.name;
    EXPECT_THAT(log, HasSubstr(" traceId=" +
                               lib::trace::SpanFromContext(c.ctx)->span_context().trace_id().Hex()))
        << c.name;
  }
}

// A failed write can no longer be reported to the client, so the error is kept in the context's
// list, and the chain is aborted all the same.
TEST_F(RestServiceTest, FailedAnswerWriteIsAPrivateErrorOfTheRequest) {
  Call call;
  call.recorder.fail_writes = base::Error::New("broken pipe");
  Answer(call, base::Error::New("x"));
  ASSERT_EQ(call.c.Errors().size(), 1u);
  EXPECT_TRUE(call.c.Errors()[0].error.Is(call.recorder.fail_writes));
  EXPECT_TRUE(call.c.IsAborted());
}

// Uses a real router with two handlers, which shows that Abort keeps the next handler from running
// and does not merely set a flag.
TEST_F(RestServiceTest, ResponseErrorStopsTheRestOfTheRoute) {
  lib::http::Router router;
  bool second_ran = false;
  router.GET("/api/v1/load-data/:id",
             {[&](lib::http::Context& c) { service_->ResponseError(c, base::Error::New("x")); },
              [&](lib::http::Context&) { second_ran = true; }});
  Call call;
  // Call starts out as a POST, which would not match the GET route.
  call.request.method = "GET";
  ASSERT_TRUE(call.request.SetTarget("/api/v1/load-data/1"));
  ::testing::internal::CaptureStdout();
  router.Serve(call.c);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(second_ran);
  EXPECT_EQ(call.recorder.status, 500);
  EXPECT_EQ(call.recorder.body, kFallbackBody);
}

TEST_F(RestServiceTest, BindDecodesSanitisesAndValidates) {
  // "NAME" matches "name" in spite of its case, the spaces around the value are trimmed, and the
  // unknown member is ignored.
  Call call(R"({"NAME":"  first  ","count":2,"items":[{"name":"a"}],"unknown":true})");
  Order order;
  // An error converts to true when set, so ASSERT_FALSE means that Bind succeeded.
  ASSERT_FALSE(service_->Bind(call.c, order, BodyDecoding::kJson));
  EXPECT_EQ(order.Name, "first");
  EXPECT_EQ(order.Count, 2);
  ASSERT_EQ(order.Items.size(), 1u);
  EXPECT_EQ(order.Items[0].Name, "a");
}

// Four bodies fail in the reading step: an empty one, cut-off JSON, a number given as text, and an
// array in place of a record. None carries a service error, hence the 500.
TEST_F(RestServiceTest, BodiesThatCannotBeDecodedAreAnsweredWith500) {
  for (const std::string body : {"", "{\"name\":", "{\"count\":\"2\"}", "[1]"}) {
    Call call(body);
    Order order;
    const base::Error err = service_->Bind(call.c, order, BodyDecoding::kJson);
    EXPECT_THAT(err.Text(), StartsWith("rest_service service Bind ShouldBindWith failed: "))
        << body;
    Answer(call, err);
    EXPECT_EQ(call.recorder.status, 500) << body;
    EXPECT_EQ(call.recorder.body, kFallbackBody) << body;
  }
  // The empty body comes again to fix its full text, which stems from DecodeBody's own check and
  // not from the parser.
  Call empty("");
  Order order;
  EXPECT_EQ(service_->Bind(empty.c, order, BodyDecoding::kJson).Text(),
            "rest_service service Bind ShouldBindWith failed: request body is empty");
}

TEST_F(RestServiceTest, BrokenRulesOfABodyAreKeyedByFieldPath) {
  // Count 0 breaks gt=0, since the bound itself is excluded. Indexes start at zero, so the third
  // item's empty name is reported as items.2.name; the two good items add nothing.
  Call call(R"({"name":"x","count":0,"items":[{"name":"a"},{"name":"b"},{"name":""}]})",
            ContextWithTrace());
  Order order;
  const base::Error err = service_->Bind(call.c, order, BodyDecoding::kJson);
  EXPECT_THAT(err.Text(), StartsWith("rest_service service Bind Validate failed: [validation "
                                     "error] - Validation request error: validation error"));
  Answer(call, err);
  EXPECT_EQ(call.recorder.status, 400);
  // A rule without a parameter still gets its "condition" member, as an empty text.
  EXPECT_EQ(call.recorder.body,
            R"({"code":"validation error","httpCode":400,"title":"Validation request error",)"
            R"("message":"validation error","errors":{"count":{"key":"gt","condition":"0"},)"
            R"("items.2.name":{"key":"required","condition":""}},)"
            R"("traceID":"0af7651916cd43dd8448eb211c80319c"})");
}

// An empty id would break both of its rules, required and gt=0. If both were reported, the later
// one, gt, would replace required in the field map. The answer names required, so checking a field
// stops at its first broken rule.
TEST_F(RestServiceTest, EmptyPathParameterBreaksRequired) {
  Call call;
  call.SetParams({{"id", ""}});
  ArchiveUri uri;
  const base::Error err = service_->BindUri(call.c, uri);
  EXPECT_THAT(err.Text(), StartsWith("rest_service service BindUri Validate failed: "));
  Answer(call, err);
  EXPECT_EQ(call.recorder.status, 400);
  EXPECT_EQ(call.recorder.body,
            R"({"code":"validation error","httpCode":400,"title":"Validation request error",)"
            R"("message":"validation error","errors":{"id":{"key":"required","condition":""}},)"
            R"("traceID":"00000000000000000000000000000000"})");
}

TEST_F(RestServiceTest, BindUriFillsEmbeddedRecordsAndConvertsNumbers) {
  struct Case {
    std::vector<lib::http::Param> params;
    std::string errors;  // JSON of the field errors; empty when valid
  };
  // The first case has the smallest values that pass, four characters and 6; the second goes one
  // lower on both. An absent id stays empty and breaks required, and an absent number stays 0 and
  // breaks gt=5.
  const std::vector<Case> cases = {
      {{{"id", "7"}, {"page_name", "abcd"}, {"number", "6"}}, ""},
      {{{"id", "7"}, {"page_name", "abc"}, {"number", "5"}},
       R"({"number":{"key":"gt","condition":"5"},"page_name":{"key":"gt","condition":"3"}})"},
      {{{"page_name", "abcd"}, {"number", "6"}},
       R"({"ArchiveUri.id":{"key":"required","condition":""}})"},
      {{{"id", "7"}, {"page_name", "abcd"}}, R"({"number":{"key":"gt","condition":"5"}})"},
  };
  for (const Case& c : cases) {
    Call call;
    call.SetParams(c.params);
    PageUri uri;
    const base::Error err = service_->BindUri(call.c, uri);
    if (c.errors.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(uri.Archive.ID, "7");
      EXPECT_EQ(uri.Name, "abcd");
      EXPECT_EQ(uri.Number, 6);
    } else {
      EXPECT_EQ(FieldErrors(err), c.errors);
    }
  }
}

// "x" is no number, 70000 is above 65535, -1 is below 0 and "6 " has a trailing space. Conversion
// belongs to the reading step, so the answer is the 500 fallback and not a field error with 400.
TEST_F(RestServiceTest, UnconvertiblePathParametersAreAnsweredWith500) {
  for (const std::string number : {"x", "70000", "-1", "6 "}) {
    Call call;
    call.SetParams({{"id", "7"}, {"page_name", "abcd"}, {"number", number}});
    PageUri uri;
    const base::Error err = service_->BindUri(call.c, uri);
    EXPECT_EQ(err.Text(),
              "rest_service service BindUri ShouldBindUri failed: path parameter "
              "number: cannot read \"" +
                  number + "\" as an integer from 0 to 65535");
    Answer(call, err);
    EXPECT_EQ(call.recorder.status, 500);
    EXPECT_EQ(call.recorder.body, kFallbackBody);
  }
}

TEST_F(RestServiceTest, PatternRules) {
  struct Case {
    std::string user;
    std::string password;
    std::string errors;  // empty when valid
  };
  const std::string user_broken = R"({"user":{"key":"username-custom","condition":""}})";
  // The + in the patterns asks for at least one character, so an empty user fails; a space and a
  // hyphen are outside the user's set. The last case has UTF-8 letters, whose bytes are in neither
  // set, and its errors come sorted, password before user.
  const std::vector<Case> cases = {
      {"John.Doe_1", "p@ss$#%!W0rd", ""},
      {"john doe", "secret", user_broken},
      {"", "secret", user_broken},
      {"john-doe", "secret", user_broken},
      {"john", "semi;colon", R"({"password":{"key":"password-custom","condition":""}})"},
      {"\xc3\xbc", "p\xc3\xa4ss",
       R"({"password":{"key":"password-custom","condition":""},)"
       R"("user":{"key":"username-custom","condition":""}})"},
  };
  // The temporary record lives until the end of the full expression, so the reference that the
  // validation step captures holds during the call.
  for (const Case& c : cases) {
    const base::Error err =
        service_->Validate(base::Context::Background(), Credentials{c.user, c.password});
    if (c.errors.empty()) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_EQ(FieldErrors(err), c.errors) << c.user << " " << c.password;
    }
  }
}

// The fault lies in the table and not in the data, so the answer explains it in "error" and has no
// field map.
TEST_F(RestServiceTest, RulesThatCannotBeAppliedAreABadRequest) {
  const base::Error err = service_->Validate(base::Context::Background(), Misdeclared{});
  const auto* found = err.As<server_errors::ServiceError>();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Type, server_errors::kBadRequest);
  EXPECT_EQ(found->Message, "validation error");
  Call call;
  Answer(call, err);
  EXPECT_EQ(call.recorder.status, 400);
  EXPECT_EQ(call.recorder.body,
            R"({"code":"bad request","httpCode":400,"title":"Bad request",)"
            R"("message":"validation error","error":"validator: Misdeclared.flag: validator: )"
            R"(rule gt does not apply to a bool","traceID":"00000000000000000000000000000000"})");
}

TEST_F(RestServiceTest, SanitiserFailureIsABadRequestWithItsText) {
  Shouty shouty{" loud "};
  // The text appears twice because SanitizeRecord uses it both as the message and as the source
  // error.
  const base::Error err = service_->Sanitize(base::Context::Background(), shouty);
  EXPECT_EQ(err.Text(),
            "[bad request] - Bad request: sanitizer: unknown modifier shout on Shouty.text, error: "
            "sanitizer: unknown modifier shout on Shouty.text");
  EXPECT_EQ(err.As<server_errors::ServiceError>()->HttpCode, 400);

  std::string text = " untouched ";  // no table, nothing to do
  EXPECT_FALSE(service_->Sanitize(base::Context::Background(), text));
  EXPECT_EQ(text, " untouched ");
}

// Two indexes in a row, [1][12], must give two members with no empty one between them.
TEST(ParseValidationErrorTest, DropsTheRecordNameAndTurnsIndexesIntoMembers) {
  const auto fields = parseValidationError(lib::validator::ValidationErrors{
      {{"Order.items[2].name", "required", ""}, {"Grid.cells[1][12]", "gt", "0"}}});
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].Namespace, "items.2.name");
  EXPECT_EQ(fields[0].Key, "required");
  EXPECT_EQ(fields[0].Condition, "");
  EXPECT_EQ(fields[1].Namespace, "cells.1.12");
  EXPECT_EQ(fields[1].Key, "gt");
  EXPECT_EQ(fields[1].Condition, "0");
}

// An unclosed character class and an unclosed group both fail to compile. The second call needs a
// good username pattern, as construction would otherwise stop before it reached the password.
TEST(NewValidatorTest, PatternThatDoesNotCompileStopsConstruction) {
  EXPECT_THAT(newValidator("[a-", kPasswordPattern).error().Text(),
              StartsWith("rest_service newValidator Compile username failed: "));
  EXPECT_THAT(newValidator(kUsernamePattern, "(").error().Text(),
              StartsWith("rest_service newValidator Compile password failed: "));
}

}  // namespace
}  // namespace internal::service_tools::rest_service
