/*
 * Drives the handler's four operations against fakes and checks the answer, what reached the use
 * case and what was logged. A test prepares use_case_, builds a Call from a body and route
 * parameters, and hands it to Serve, which makes a handler for that one call. The fixture hangs a
 * recording hook on the system logger; Answered picks the REST service's record out of it, and
 * Logged returns the other lines. Tests that loop over cases replace the use case before each one,
 * so that recorded rows, calls and closed files do not leak into the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "api/http/export-api/export_api.h"
#include "api/http/export-api/testing/handlers.h"
#include "tools/logging/system-logger/system_logger.h"

namespace api::http::export_api {
namespace {

using internal::service_tools::rest_service::NewRestService;
using testing::Call;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using testing::ExportingUseCase;
using ::testing::IsEmpty;
namespace uc = ::internal::plugin_use_case;

using Operation = void (Handler::*)(lib::http::Context&);

// Two columns, so a row needs two values to fit; the cases with three values count on that.
constexpr std::string_view kColumns =
    R"([{"name":"id","column_type":"number"},{"name":"name","column_type":"string"}])";
// The answer to an error that carries no service error. The cause does not appear in it, so tests
// that care about the cause read it from the log through Answered.
constexpr std::string_view kFallback =
    R"({"code":"internal server error","Title":"Internal server error",)"
    R"("Message":"unhandled server error","HttpCode":500,"SourceError":{},"Errors":null})";

// Doubled braces are literal ones to fmt. Both texts are inserted as they are, so they must not
// contain characters that JSON would escape.
std::string BadRequest(std::string_view message, std::string_view error) {
  return fmt::format(
      R"({{"code":"bad request","httpCode":400,"title":"Bad request","message":"{}",)"
      R"("error":"{}","traceID":"{}"}})",
      message, error, testing::kNoTrace);
}

// The four closing braces in a row print as two: one ends the field's object, the other ends
// "errors".
std::string ValidationError(std::string_view field) {
  return fmt::format(
      R"({{"code":"validation error","httpCode":400,"title":"Validation request error",)"
      R"("message":"validation error","errors":{{"{}":{{"key":"required","condition":""}}}},)"
      R"("traceID":"{}"}})",
      field, testing::kNoTrace);
}

// The error part is the sentinel's text without the two messages NoArchive wraps around it, which
// pins that the answer carries the root cause.
const std::string kArchiveMissing =
    BadRequest("archive with provided id not exist or in use", "archive not exist or in use");
const std::string kMismatch = BadRequest("num of expected and actual columns mismatch",
                                         "got row with 3 columns, but expected 2");

// What the use case answers for an archive that it does not have.
base::Error NoArchive() {
  // Wrapped twice, so that recognising the sentinel has to look through the chain and not just at
  // the outermost error.
  return base::Wrap(base::Wrap(uc::kArchiveNotExistOrInUse, "zip registry"),
                    "plugin_use_case ExportToArchive failed");
}

// The counts agree with the text in kMismatch, while "export writeRow failed" must not reach the
// answer.
base::Error Mismatch() {
  return base::Wrap(base::Error::Of(uc::ColumnNumberMismatchError{.NumOfColumnsExpected = 2,
                                                                  .NumOfColumnsActual = 3}),
                    "export writeRow failed");
}

// The parameters are handed to the call directly, without a router, so their names have to match
// the ones the URI records bind.
const std::vector<lib::http::Param> kPage = {{"id", "archive-7"}, {"page_name", "page 1"}};

class ExportHandlerTest : public ::testing::Test {
 protected:
  // The logger is shared beyond a single test, so the hook put on here has to be taken off again
  // in TearDown.
  void SetUp() override { logger_->ReplaceHooks({records_}); }
  void TearDown() override { logger_->ReplaceHooks({}); }

  // The handler is a temporary that lives until the call returns. It takes the use_case_ of that
  // moment, so a test may replace use_case_ between two calls.
  void Serve(Operation op, Call& call) { ((*NewHandler(NewRestService(), use_case_)).*op)(call.c); }

  // What the system logger wrote apart from the REST service's record of each error answer.
  std::vector<std::string> Logged() const {
    // Error answers are logged by the REST service as a matter of course; leaving them out lets a
    // test require that nothing else was written.
    std::vector<std::string> lines;
    for (std::string& line : records_->Lines()) {
      if (!line.starts_with("error: rest-service ResponseError: ")) lines.push_back(line);
    }
    return lines;
  }
  // The error the REST service answered, as it logged it.
  std::string Answered() const {
    for (const std::string& line : records_->Lines()) {
      // The prefix is 35 characters long, so the two have to change together. The first matching
      // record wins, and without one the result is empty.
      if (line.starts_with("error: rest-service ResponseError: ")) return line.substr(35);
    }
    return "";
  }

  std::shared_ptr<lib::log::Logger> logger_ =
      tools::logging::system_logger::Get().Entry().GetLogger();
  std::shared_ptr<lib::log::testing::RecordingHook> records_ =
      std::make_shared<lib::log::testing::RecordingHook>();
  std::shared_ptr<ExportingUseCase> use_case_ = std::make_shared<ExportingUseCase>();
};

TEST(NewHandlerTest, AbsentDependenciesStopConstruction) {
  auto rest = NewRestService();
  auto use_case = std::make_shared<testing::PlainUseCase>();
  EXPECT_NO_THROW(NewHandler(rest, use_case));
  // Each pair leaves out one dependency: first the use case, then the REST service.
  for (const auto& [r, u] :
       {std::pair{rest, std::shared_ptr<testing::PlainUseCase>()},
        std::pair{std::shared_ptr<internal::service_tools::rest_service::Service>(), use_case}}) {
    try {
      NewHandler(r, u);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      // The two messages name different dependencies, so only their common ending is compared.
      EXPECT_THAT(e.what(), EndsWith("is nil!"));
    }
  }
}

TEST_F(ExportHandlerTest, WithoutExportEveryRouteAnswers501AndReadsNothing) {
  // Built directly and not through Serve, because the fixture's use case is able to export.
  auto handler = NewHandler(NewRestService(), std::make_shared<testing::PlainUseCase>());
  for (Operation op : {&Handler::Export, &Handler::CreateArchive, &Handler::ExportToArchive,
                       &Handler::DownloadArchive}) {
    // The body and the parameters would be valid for an export, so the 501 can only come from the
    // missing capability.
    Call call(std::string(kColumns) + "[1,\"x\"]", kPage);
    ((*handler).*op)(call.c);
    EXPECT_EQ(call.recorder.status, 501);
    EXPECT_TRUE(call.recorder.Written());
    EXPECT_EQ(call.recorder.body, "");
    EXPECT_FALSE(call.recorder.headers.Has("Content-Type"));
    EXPECT_TRUE(call.c.IsAborted());
    EXPECT_EQ(call.body_source.reads, 0);
  }
  // The 501 is set on the context without ResponseError, so not even the REST service writes a
  // record.
  EXPECT_THAT(records_->Lines(), IsEmpty());
}

TEST_F(ExportHandlerTest, ExportStreamsTheDocumentInChunks) {
  use_case_->file->data = std::string(150000, 'd');
  Call call(std::string(kColumns) + "\n[1,\"x\"]\n[2.50,null]\n", {}, base::Context::Background(),
            5);
  Serve(&Handler::Export, call);

  EXPECT_EQ(call.recorder.status, 200);
  EXPECT_EQ(call.recorder.headers.Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(call.recorder.headers.Get("Cache-Control"), "no-cache");
  EXPECT_EQ(call.recorder.headers.Get("Connection"), "keep-alive");
  EXPECT_EQ(call.recorder.headers.Get("Transfer-Encoding"), "chunked");
  EXPECT_EQ(call.recorder.body, use_case_->file->data);
  std::vector<std::size_t> sizes;
  for (const std::string& piece : call.recorder.pieces) sizes.push_back(piece.size());
  // 150000 bytes go out as two full chunks of 65536, together 131072, and a remainder of 18928.
  EXPECT_THAT(sizes, ElementsAre(65536, 65536, 18928));
  EXPECT_TRUE(use_case_->file->closed);

  ASSERT_EQ(use_case_->columns.size(), 2u);
  EXPECT_EQ(use_case_->columns[0].Name, "id");
  EXPECT_EQ(use_case_->columns[0].ColumnType, "number");
  EXPECT_EQ(use_case_->columns[1].Name, "name");
  EXPECT_EQ(use_case_->columns[1].ColumnType, "string");
  // The body says 2.50 and the row shows 2.5: the comparison is on the number, not on how it was
  // spelled.
  EXPECT_THAT(use_case_->rows, ElementsAre(R"([1,"x"])", "[2.5,null]"));
  EXPECT_THAT(records_->Lines(), IsEmpty());
}

// The failures of the two operations that read a row stream, each answered once.
TEST_F(ExportHandlerTest, FailuresOfARowStream) {
  const std::string columns(kColumns);
  struct Case {
    std::string name;
    Operation op;
    std::vector<lib::http::Param> params;
    std::string body;
    std::function<void(ExportingUseCase&)> setup;
    int status;
    std::string answer;
    // Left empty, the logged error is not compared for that case.
    std::string answered;           // the error handed to ResponseError
    std::vector<std::string> rows;  // taken by the writer
  };
  const auto none = [](ExportingUseCase&) {};
  // A broken column list is the client's 400, while a broken row alone ends as a 500, since only
  // the column list's error passes through invalidJsonFormat. Values are counted from the column
  // list as value 1, so an error in the third row names value 4. Where writer and rows both fail,
  // the writer's text comes first, joined by "; ". A missing id is reported as "ArchiveIDUri.id"
  // because that record is nested in the one for the page.
  const std::vector<Case> cases = {
      {"empty body",
       &Handler::Export,
       {},
       "",
       none,
       400,
       BadRequest("invalid json format", "the body holds no column list"),
       "[bad request] - Bad request: invalid json format, error: the body holds no column list",
       {}},
      {"column list cut short",
       &Handler::ExportToArchive,
       kPage,
       R"([{"name":)",
       none,
       400,
       BadRequest("invalid json format", "value 1 of the body: incomplete JSON"),
       "",
       {}},
      {"column list of the wrong shape",
       &Handler::Export,
       {},
       R"({"name":"id"})",
       none,
       400,
       BadRequest("invalid json format",
                  "value 1 of the body: cannot read a JSON object as a list of values"),
       "",
       {}},
      {"row too long",
       &Handler::Export,
       {},
       columns + R"([1,"a"][2,"b",3][4,"c"])",
       none,
       400,
       kMismatch,
       "",
       {R"([1,"a"])"}},
      {"row too long for a page",
       &Handler::ExportToArchive,
       kPage,
       columns + "[1,2,3]",
       none,
       400,
       kMismatch,
       "",
       {}},
      {"malformed row",
       &Handler::Export,
       {},
       columns + R"([1,"a"][2,"b"][3,)",
       none,
       500,
       std::string(kFallback),
       "plugin_api - getRowsChan Decode failed: value 4 of the body: incomplete JSON",
       {R"([1,"a"])", R"([2,"b"])"}},
      {"malformed row of a page",
       &Handler::ExportToArchive,
       kPage,
       columns + R"([1,"a"]{})",
       none,
       500,
       std::string(kFallback),
       "plugin_api - getRowsChan Decode failed: value 3 of the body: cannot read a JSON object "
       "as a list of values",
       {R"([1,"a"])"}},
      {"writer and rows both fail",
       &Handler::Export,
       {},
       columns + R"([1,"a"]x)",
       [](ExportingUseCase& u) { u.after_rows = base::Error::New("disk full"); },
       500,
       std::string(kFallback),
       "disk full; plugin_api - getRowsChan Decode failed: value 3 of the body: syntax error",
       {R"([1,"a"])"}},
      {"a mismatch joined with a malformed row",
       &Handler::ExportToArchive,
       kPage,
       columns + R"([1,"a"]x)",
       [](ExportingUseCase& u) { u.after_rows = Mismatch(); },
       400,
       kMismatch,
       "",
       {R"([1,"a"])"}},
      {"no such archive",
       &Handler::ExportToArchive,
       kPage,
       columns + R"([1,"a"])",
       [](ExportingUseCase& u) { u.failure = NoArchive(); },
       400,
       kArchiveMissing,
       "[bad request] - Bad request: archive with provided id not exist or in use, error: archive "
       "not exist or in use",
       {}},
      {"no such archive, and a malformed row",
       &Handler::ExportToArchive,
       kPage,
       columns + "[1,",
       [](ExportingUseCase& u) { u.failure = NoArchive(); },
       400,
       kArchiveMissing,
       "",
       {}},
      {"writer fails at once",
       &Handler::Export,
       {},
       columns,
       [](ExportingUseCase& u) { u.failure = base::Error::New("no space left on device"); },
       500,
       std::string(kFallback),
       "no space left on device",
       {}},
      {"no archive identifier",
       &Handler::ExportToArchive,
       {{"page_name", "p"}},
       columns,
       none,
       400,
       ValidationError("ArchiveIDUri.id"),
       "",
       {}},
      {"no page name",
       &Handler::ExportToArchive,
       {{"id", "archive-7"}},
       columns,
       none,
       400,
       ValidationError("page_name"),
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Answered returns the first match, so a hook kept from the previous case would give that
    // case's error.
    records_ = std::make_shared<lib::log::testing::RecordingHook>();
    logger_->ReplaceHooks({records_});
    use_case_ = std::make_shared<ExportingUseCase>();
    // Runs on the new use case and before Serve, as the failures it sets have to be in place when
    // the operation calls the writer.
    c.setup(*use_case_);
    Call call(c.body, c.params);
    Serve(c.op, call);
    EXPECT_EQ(call.recorder.status, c.status);
    EXPECT_EQ(call.recorder.body, c.answer);
    EXPECT_EQ(call.recorder.headers.Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_TRUE(call.c.IsAborted());
    if (!c.answered.empty()) {
      EXPECT_EQ(Answered(), c.answered);
    }
    EXPECT_THAT(use_case_->rows, ElementsAreArray(c.rows));
    // A document written before the rows failed goes unread.
    EXPECT_EQ(use_case_->file->read, 0u);
    // Only in that case does the writer deliver a document although the rows failed, so only there
    // is something to close. The page variant yields no document, and in the others the writer
    // fails itself or is not reached. The case is recognised by its name, so renaming it changes
    // what is expected here.
    EXPECT_EQ(use_case_->file->closed, c.name == "malformed row");
    EXPECT_THAT(Logged(), IsEmpty());
  }
}

TEST_F(ExportHandlerTest, ExportToArchiveAddsThePage) {
  Call call(std::string(kColumns) + "[1,\"x\"]", kPage);
  Serve(&Handler::ExportToArchive, call);
  EXPECT_EQ(call.recorder.status, 200);
  EXPECT_EQ(call.recorder.body, "");
  EXPECT_TRUE(call.c.IsAborted());
  // Both route parameters arrive in their own places: the archive's identifier first, then the
  // page name, with its space kept.
  EXPECT_THAT(use_case_->calls, ElementsAre("ExportToArchive archive-7 page 1"));
  EXPECT_EQ(use_case_->columns.size(), 2u);
  EXPECT_THAT(use_case_->rows, ElementsAre(R"([1,"x"])"));
  EXPECT_THAT(records_->Lines(), IsEmpty());
}

TEST_F(ExportHandlerTest, AWriterThatFailsAtOnceLeavesTheRestOfTheBodyUnread) {
  std::string body(kColumns);
  // The rows add up to 1,388,890 bytes: nine fixed characters per row, and 488,890 digits.
  for (int i = 0; i < 100000; ++i) body += "[" + std::to_string(i) + ",\"row\"]\n";
  use_case_->failure = NoArchive();
  Call call(body, kPage);
  Serve(&Handler::ExportToArchive, call);
  EXPECT_EQ(call.recorder.body, kArchiveMissing);
  // Some of the body may be read ahead before the writer's failure is known, so the limit is a
  // loose one, about 347,000 bytes, and not an exact count.
  EXPECT_LT(call.body_source.read, call.body_source.Size() / 4);
}

TEST_F(ExportHandlerTest, CreateArchive) {
  Call created("");
  Serve(&Handler::CreateArchive, created);
  EXPECT_EQ(created.recorder.status, 200);
  EXPECT_EQ(created.recorder.body, R"({"id":"archive-7"})");
  EXPECT_TRUE(created.c.IsAborted());

  // The same use case now fails with a plain error, so the client gets the fallback and the cause
  // is found only in the log.
  use_case_->failure = base::Error::New("temporary directory missing");
  Call failed("");
  Serve(&Handler::CreateArchive, failed);
  EXPECT_EQ(failed.recorder.status, 500);
  EXPECT_EQ(failed.recorder.body, kFallback);
  // The successful call before logged no error answer, so the first record belongs to this
  // failure.
  EXPECT_EQ(Answered(), "temporary directory missing");
}

TEST_F(ExportHandlerTest, DownloadArchive) {
  struct Case {
    std::string name;
    std::vector<lib::http::Param> params;
    base::Error failure;
    int status;
    std::string answer;
    std::vector<std::string> calls;
  };
  // The wrapped and the bare sentinel must give the same answer, as the root cause of an unwrapped
  // error is the error itself. Without an identifier the expected calls are empty: binding fails
  // before the use case is asked.
  const std::vector<Case> cases = {
      {"the zip", {{"id", "archive-7"}}, {}, 200, "PK zip", {"DownloadArchive archive-7"}},
      {"no such archive",
       {{"id", "archive-7"}},
       NoArchive(),
       400,
       kArchiveMissing,
       {"DownloadArchive archive-7"}},
      {"the bare sentinel",
       {{"id", "archive-7"}},
       uc::kArchiveNotExistOrInUse,
       400,
       kArchiveMissing,
       {"DownloadArchive archive-7"}},
      {"cannot complete",
       {{"id", "archive-7"}},
       base::Error::New("deflate failed"),
       500,
       std::string(kFallback),
       {"DownloadArchive archive-7"}},
      {"no identifier", {}, {}, 400, ValidationError("id"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_case_ = std::make_shared<ExportingUseCase>();
    use_case_->failure = c.failure;
    use_case_->file->data = "PK zip";
    Call call("", c.params);
    Serve(&Handler::DownloadArchive, call);
    EXPECT_EQ(call.recorder.status, c.status);
    EXPECT_EQ(call.recorder.body, c.answer);
    EXPECT_EQ(call.recorder.headers.Get("Content-Type"),
              c.status == 200 ? "application/octet-stream" : "application/json; charset=utf-8");
    // A file is handed out only on success, so only then is there one to close.
    EXPECT_EQ(use_case_->file->closed, c.status == 200);
    EXPECT_THAT(use_case_->calls, ElementsAreArray(c.calls));
  }
  // The hook is not replaced within the loop, so this one check covers all the cases together.
  EXPECT_THAT(Logged(), IsEmpty());
}

// Once the header is out, failures are only logged; the file is closed all the same.
TEST_F(ExportHandlerTest, FailuresWhileStreamingAreLogged) {
  struct Case {
    std::string name;
    base::Error write_failure;
    base::Error read_failure;
    base::Error close_failure;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"client gone",
       base::Error::New("broken pipe"),
       {},
       {},
       {"error: plugin_api Export Copy failed: broken pipe"}},
      {"file unreadable",
       {},
       base::Error::New("input/output error"),
       {},
       {"error: plugin_api Export Copy failed: input/output error"}},
      {"file not removable",
       {},
       {},
       base::Error::New("permission denied"),
       {"error: plugin_api Export Close failed: permission denied"}},
  };
  for (const Case& c : cases) {
    // Both operations end in streamResult, which is why a failed download is logged with the same
    // "Export" wording.
    for (Operation op : {&Handler::Export, &Handler::DownloadArchive}) {
      SCOPED_TRACE(c.name);
      records_ = std::make_shared<lib::log::testing::RecordingHook>();
      logger_->ReplaceHooks({records_});
      use_case_ = std::make_shared<ExportingUseCase>();
      use_case_->file->read_failure = c.read_failure;
      use_case_->file->close_failure = c.close_failure;
      // One call suits both operations: Export reads the column list and needs no parameter, while
      // DownloadArchive needs the id and no body.
      Call call(std::string(kColumns), {{"id", "archive-7"}});
      call.recorder.fail_writes = c.write_failure;
      Serve(op, call);
      // The status was sent before the failure came up, so the client still sees 200.
      EXPECT_EQ(call.recorder.status, 200);
      EXPECT_TRUE(use_case_->file->closed);
      // The full list is compared, which also shows that no error answer was attempted after the
      // header.
      EXPECT_THAT(records_->Lines(), ElementsAreArray(c.logged));
    }
  }
}

}  // namespace
}  // namespace api::http::export_api
