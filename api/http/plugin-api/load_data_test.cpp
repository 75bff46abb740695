/*
 * Drives the two load-data handlers through a real router, with a scripted load as the source and
 * a recorder as the client. A test sets the script on use_case_ before it calls Serve, because the
 * load copies the script when the handler opens it. Afterwards it compares the recorded pieces,
 * the captured log lines and finished_, which together show what the client got, what was logged
 * and whether the stream was destroyed. The system logger is shared with the handlers, so the
 * fixture swaps its hooks around each test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "api/http/plugin-api/plugin_api.h"
#include "api/http/plugin-api/testing/handlers.h"
#include "lib/http/routing.h"
#include "lib/log/logger.h"
#include "lib/log/testing/recording_hook.h"
#include "tools/logging/system-logger/system_logger.h"
#include "tools/server-errors/server_errors.h"

namespace api::http::plugin_api {
namespace {

using internal::service_tools::rest_service::NewRestService;
using ::testing::AnyOf;
using testing::Call;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::PlainUseCase;
namespace pc = tools::remote::plugin_client;
namespace server_errors = tools::server_errors;
namespace uc = ::internal::plugin_use_case;

// Both forms of rows pass through here: a list of items leaves the encoded text empty and makes
// writeChunk marshal it, while Encoded text goes out as it stands.
pc::DataChunk Chunk(pc::DataType rows, bool complete = false) {
  pc::DataChunk chunk;
  chunk.Data = std::move(rows);
  chunk.Complete = complete;
  return chunk;
}

// The rows go in unquoted because they are JSON already; doubled braces are fmt's escape for
// literal ones. Progress and total are fixed at 0, so a chunk that sets them needs another helper.
std::string DataLine(std::string_view rows, bool complete = false) {
  return fmt::format(R"({{"data":{},"progress":0,"total":0,"complete":{},"error":""}})"
                     "\n",
                     rows, complete);
}

// The text is not escaped here, so it must hold no quote, backslash or control character. Data is
// null because the handler's error chunk carries no rows.
std::string ErrorLine(std::string_view text) {
  return fmt::format(R"({{"data":null,"progress":0,"total":0,"complete":false,"error":"{}"}})"
                     "\n",
                     text);
}

// A first batch whose rows the writer builds, including a number JSON cannot hold.
pc::DataChunk FirstBatch() {
  return Chunk(pc::DataType(std::vector<tools::types::DataItem>{
      {{"0", 1}, {"1", "a"}, {"2", std::numeric_limits<double>::quiet_NaN()}}}));
}
// The NaN under "2" in FirstBatch is expected as null.
const std::string kFirstLine = DataLine(R"([{"0":1,"1":"a","2":null}])");

class LoadDataTest : public ::testing::Test {
 protected:
  void SetUp() override { logger_->ReplaceHooks({records_}); }
  // The logger outlives the fixture, so the hook is taken off it. Cancelling then releases the
  // timer behind the deadline context.
  void TearDown() override {
    logger_->ReplaceHooks({});
    end_request_();
  }

  // POST /api/v1/load-data through its two handlers, chained as the router chains them.
  void Serve(Call& call) {
    auto handler = NewHandler(NewRestService(), use_case_);
    lib::http::Router router;
    router.POST("/api/v1/load-data",
                {[handler](lib::http::Context& c) { handler->LoadDataMiddleware(c); },
                 [handler](lib::http::Context& c) { handler->LoadData(c); }});
    // A failed ASSERT returns from Serve alone; the calling test carries on with an unanswered
    // call.
    ASSERT_TRUE(call.request.SetTarget("/api/v1/load-data"));
    router.Serve(call.c);
  }

  // A load that gives `events`, then fails the test if asked for more; finished_ tells that the
  // handler destroyed the stream.
  void Produce(std::vector<uc::LoadEvent> events) {
    // The lambda owns its events and position, and the load gets a copy of it, so a load starts at
    // index 0. With two events, calls one and two return them and a third is reported as a
    // failure.
    use_case_->next_event = [events, next = std::size_t{0}](
                                const base::Context&) mutable -> std::optional<uc::LoadEvent> {
      if (next < events.size()) return events[next++];
      // ADD_FAILURE records the failure without stopping. The chunk returned after it is not
      // complete, so the handler would go on asking until the request ends.
      ADD_FAILURE() << "an event after the last was asked for";
      return Chunk(pc::DataType::Encoded(R"([{"0":"late"}])"));
    };
    // Runs from the scripted load's destructor, so finished_ turns true when the handler lets go
    // of the stream, not when the last event is taken.
    use_case_->load_ended = [this] { finished_ = true; };
  }

  std::vector<std::string> Logged() const { return records_->Lines(); }

  // The request's context. Its deadline only matters when the handler fails to end the stream:
  // the test then fails instead of waiting forever.
  std::pair<base::Context, base::CancelFn> request_ =
      base::WithTimeout(testing::ContextWithTrace(), std::chrono::seconds(10));
  // These two refer into request_, so request_ must stay declared before them.
  const base::Context& ctx_ = request_.first;
  const base::CancelFn& end_request_ = request_.second;
  // The logger behind the same Get() the handler logs through; a hook on another one would record
  // nothing of the handler.
  std::shared_ptr<lib::log::Logger> logger_ =
      tools::logging::system_logger::Get().Entry().GetLogger();
  std::shared_ptr<lib::log::testing::RecordingHook> records_ =
      std::make_shared<lib::log::testing::RecordingHook>();
  std::shared_ptr<PlainUseCase> use_case_ = std::make_shared<PlainUseCase>();
  std::atomic<bool> finished_ = false;
};

// A string where the limit's number belongs makes Bind fail, so the middleware returns before it
// sets a stream header, and the use case is never called.
TEST_F(LoadDataTest, MalformedBodyIsAnsweredBeforeAnyStream) {
  Call call(R"({"limit":"two"})", ctx_);
  Serve(call);
  EXPECT_EQ(call.recorder.status, 500);
  EXPECT_EQ(call.recorder.headers.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_FALSE(call.recorder.headers.Has("Cache-Control"));
  EXPECT_FALSE(call.recorder.headers.Has("Transfer-Encoding"));
  EXPECT_THAT(call.recorder.body, ::testing::StartsWith(R"({"code":"internal server error")"));
  EXPECT_THAT(use_case_->calls, IsEmpty());
}

// Covers rows to be marshalled, rows already encoded, and an empty list that must come out as []
// and not null. The third chunk is complete, so asking for a fourth event would fail in Produce.
TEST_F(LoadDataTest, BatchesLeaveOneLinePerFlushUntilTheCompleteOne) {
  Produce({FirstBatch(), Chunk(pc::DataType::Encoded(R"([{"0":2,"1":"b"}])")),
           Chunk(pc::DataType(std::vector<tools::types::DataItem>{}), true)});
  Call call(R"({"limit":1})", ctx_);
  // Starts at -1 so that a hook that never ran differs from one that ran before any flush.
  int flushes_before_load = -1;
  use_case_->before_load = [&] { flushes_before_load = call.recorder.flushes; };
  Serve(call);

  EXPECT_EQ(flushes_before_load, 1);  // the header went out before the source was touched
  EXPECT_EQ(call.recorder.status, 200);
  EXPECT_EQ(call.recorder.headers.Get("Content-Type"), "application/x-ndjson");
  EXPECT_EQ(call.recorder.headers.Get("Cache-Control"), "no-cache");
  EXPECT_EQ(call.recorder.headers.Get("Connection"), "keep-alive");
  EXPECT_EQ(call.recorder.headers.Get("Transfer-Encoding"), "chunked");
  EXPECT_THAT(call.recorder.pieces,
              ElementsAre(kFirstLine, DataLine(R"([{"0":2,"1":"b"}])"), DataLine("[]", true)));
  EXPECT_THAT(use_case_->calls, ElementsAre("LoadData limit 1"));
  EXPECT_TRUE(finished_);  // the stream was destroyed before the handler returned
  EXPECT_THAT(Logged(), IsEmpty());
}

TEST_F(LoadDataTest, ABatchInPartsIsOneLineOverSeveralFlushes) {
  // A batch in parts, then one whose part is followed by an error: its line is ended with the
  // rows it holds before the error line, so every line is whole JSON.
  Produce({uc::BatchPart{R"([{"0":1})"}, uc::BatchPart{R"(,{"0":2})"},
           Chunk(pc::DataType::Encoded(R"(,{"0":3}])")), uc::BatchPart{R"([{"0":4})"},
           base::Error::New("disk gone")});
  Call call(R"({"limit":3})", ctx_);
  Serve(call);
  // The closing bracket's line end and the error line share the fifth piece, since one step writes
  // both. DataLine("]") begins with the 8 characters of {"data":, which already left with the
  // fourth piece, so substr drops them.
  EXPECT_THAT(call.recorder.pieces,
              ElementsAre(R"({"data":[{"0":1})", R"(,{"0":2})",
                          R"(,{"0":3}],"progress":0,"total":0,"complete":false,"error":""})"
                          "\n",
                          R"({"data":[{"0":4})",
                          DataLine("]").substr(std::string_view("{\"data\":").size()) +
                              ErrorLine("disk gone")));
  EXPECT_THAT(Logged(), ElementsAre("error: disk gone"));
  EXPECT_TRUE(finished_);
}

TEST_F(LoadDataTest, ErrorEndsTheStreamWithItsRootCause) {
  struct Case {
    std::string name;
    base::Error error;
    std::string line_text;
  };
  // The expected line shows that the root cause is the service error itself, with its source in
  // its text, and not the inner "file is empty" alone.
  const base::Error empty_document = base::Error::Of(
      server_errors::ServiceError{.Type = server_errors::kBadRequest,
                                  .Title = "Bad request",
                                  .Message = "byteValue len is 0",
                                  .HttpCode = 400,
                                  .SourceError = base::Error::New("file is empty")});
  const std::vector<Case> cases = {
      {"service error", empty_document,
       "[bad request] - Bad request: byteValue len is 0, error: file is empty"},
      {"plain error", base::Error::New("file not found"), "file not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases run in one fixture, so the hook and the flag are renewed; otherwise the second
    // case would see the first one's log line and a finished_ that is already true.
    records_ = std::make_shared<lib::log::testing::RecordingHook>();
    logger_->ReplaceHooks({records_});
    finished_ = false;
    const base::Error wrapped = base::Wrap(
        base::Wrap(base::Wrap(c.error, "json_source Read failed"), "plugin_use_case reader failed"),
        "plugin_use_case LoadData failed");
    // The error comes after a line was sent, when the status can no longer change; hence 200
    // below, with the failure told in the stream.
    Produce({FirstBatch(), wrapped});
    Call call(R"({"limit":1})", ctx_);
    Serve(call);
    EXPECT_EQ(call.recorder.status, 200);
    EXPECT_THAT(call.recorder.pieces, ElementsAre(kFirstLine, ErrorLine(c.line_text)));
    EXPECT_THAT(Logged(), ElementsAre("error: " + wrapped.Text()));
    EXPECT_TRUE(finished_);
  }
}

TEST_F(LoadDataTest, FailedWriteEndsTheStream) {
  Produce({FirstBatch()});
  Call call(R"({"limit":1})", ctx_);
  // Writes start failing when the load is opened, after the header's flush, so the first data line
  // is what fails.
  use_case_->before_load = [&] { call.recorder.fail_writes = base::Error::New("broken pipe"); };
  Serve(call);
  EXPECT_THAT(call.recorder.pieces, IsEmpty());
  EXPECT_THAT(Logged(), Contains("error: plugin_api Handler LoadData writeChunk failed: "
                                 "module_api - writeChunk Write failed: broken pipe"));
  EXPECT_TRUE(finished_);
}

TEST_F(LoadDataTest, ClientGoneInMiddleOfStream) {
  Produce({FirstBatch()});
  // A child context lets the test cancel the request while the fixture keeps its own cancel
  // function for TearDown.
  auto [ctx, cancel] = base::WithCancel(ctx_);
  Call call(R"({"limit":1})", ctx);
  // The hang-up is noticed right after the first line went out.
  call.recorder.after_flush = [&, cancel = cancel] {
    // The header's flush calls this too, with no piece recorded yet; the size check keeps it from
    // cancelling before the first line.
    if (call.recorder.pieces.size() == 1) cancel();
  };
  Serve(call);
  EXPECT_THAT(call.recorder.pieces, ElementsAre(kFirstLine));
  EXPECT_THAT(Logged(), ElementsAre("error: client gone in middle of stream"));
  EXPECT_TRUE(finished_);
}

TEST_F(LoadDataTest, RequestCancelledWhileWaitingEndsWithoutALastLine) {
  auto [ctx, cancel] = base::WithCancel(ctx_);
  // Cancels from inside Next and returns no event, as a load stopped by its request would. Seeing
  // load_ctx done proves the handler passes the request's context on. Produce is not used, so
  // load_ended is set by hand.
  use_case_->next_event = [cancel = cancel](const base::Context& load_ctx) {
    cancel();
    EXPECT_TRUE(load_ctx.Done());
    return std::optional<uc::LoadEvent>();
  };
  use_case_->load_ended = [this] { finished_ = true; };
  Call call(R"({"limit":1})", ctx);
  Serve(call);
  EXPECT_THAT(call.recorder.pieces, IsEmpty());
  // Whether the handler was already waiting for the load or about to is up to the scheduler.
  EXPECT_THAT(Logged(), ElementsAre(AnyOf("error: context canceled",
                                          "error: client gone in middle of stream")));
  EXPECT_TRUE(finished_);
}

// Calls the second handler directly. With nothing stored under "body" it must throw before it
// reaches the use case, which the empty call list confirms.
TEST_F(LoadDataTest, WithoutTheMiddlewareTheRouteIsAFault) {
  Call call(R"({"limit":1})", ctx_);
  try {
    NewHandler(NewRestService(), use_case_)->LoadData(call.c);
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), R"(Key "body" does not exist)");
  }
  EXPECT_THAT(use_case_->calls, IsEmpty());
}

}  // namespace
}  // namespace api::http::plugin_api
