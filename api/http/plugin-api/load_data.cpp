// POST /api/v1/load-data: the header goes out first, then the NDJSON lines of the load's events.

#include <any>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "api/http/plugin-api/handler.h"
#include "api/http/plugin-api/write_chunk.h"
#include "tools/logging/system-logger/system_logger.h"

namespace api::http::plugin_api {
namespace {

namespace pc = tools::remote::plugin_client;
namespace uc = ::internal::plugin_use_case;
using ::internal::service_tools::rest_service::BodyDecoding;
using tools::logging::system_logger::Get;

constexpr std::string_view kBodyKey = "body";

void LogWriteFailure(const base::Context& ctx, const base::Error& err) {
  Get().ErrorfWithCtx(ctx, "{}", base::Wrap(err, "plugin_api Handler LoadData writeChunk failed"));
}

// Takes the next event of the load and writes its line, or the start of one (`line_open` says
// whether one has been started); false ends the stream.
bool Step(const base::Context& ctx, uc::LoadStream& stream, lib::http::ResponseWriter& writer,
          bool& line_open) {
  std::optional<uc::LoadEvent> event = stream.Next(ctx);
  // A request that ended while its load ran ends so, whatever the load gave as it stopped (an
  // error met because of that, mostly).
  if (!event || ctx.Done()) {
    Get().ErrorfWithCtx(ctx, "{}", ctx.Err());
    return false;
  }
  if (const auto* err = std::get_if<base::Error>(&*event)) {
    Get().ErrorfWithCtx(ctx, "{}", *err);
    // A line begun by a part of its batch ends first, with the rows it holds, so that the stream
    // stays one JSON object per line.
    if (std::exchange(line_open, false)) {
      pc::DataChunk rest;
      rest.Data = pc::DataType::Encoded("]");
      if (base::Error failed = writeChunk(writer, std::move(rest), /*opened=*/true)) {
        LogWriteFailure(ctx, failed);
        return false;
      }
    }
    // The client sees only the innermost error; the wrapping messages stay in the log.
    pc::DataChunk line;
    line.Error = err->RootCause().Text();
    if (base::Error failed = writeChunk(writer, std::move(line))) LogWriteFailure(ctx, failed);
    return false;
  }
  if (const auto* part = std::get_if<uc::BatchPart>(&*event)) {
    if (base::Error failed = writeLineStart(writer, part->rows, line_open)) {
      LogWriteFailure(ctx, failed);
      return false;
    }
    line_open = true;
    return true;
  }
  auto& chunk = std::get<pc::DataChunk>(*event);
  const bool complete = chunk.Complete;
  if (base::Error failed = writeChunk(writer, std::move(chunk), std::exchange(line_open, false))) {
    LogWriteFailure(ctx, failed);
    return false;
  }
  return !complete;
}

}  // namespace

void handler::LoadDataMiddleware(lib::http::Context& c) {
  pc::LoadDataRequest request;
  if (base::Error err = restService->Bind(c, request, BodyDecoding::kJson)) {
    restService->ResponseError(c, err);
    return;
  }
  c.Set(std::string(kBodyKey), std::move(request));
  c.Header("Content-Type", "application/x-ndjson");
  c.Header("Cache-Control", "no-cache");
  c.Header("Connection", "keep-alive");
  c.Header("Transfer-Encoding", "chunked");
  c.Status(200);
  // Sent before the source is read: from here on, failures reach the client as an error line.
  c.Writer().WriteHeaderNow();
  if (base::Error err = c.Writer().Flush()) c.AddError(err);
}

void handler::LoadData(lib::http::Context& c) {
  const std::any* stored = c.Get(kBodyKey);
  if (stored == nullptr) throw std::logic_error(R"(Key "body" does not exist)");
  const auto& request = std::any_cast<const pc::LoadDataRequest&>(*stored);
  // The load runs on this thread as its events are taken; what it handed to the pool ends with
  // the stream.
  const std::unique_ptr<uc::LoadStream> stream = pluginUseCase->LoadData(c.Ctx(), request);
  bool line_open = false;
  const bool gone = c.Stream(
      [&](lib::http::ResponseWriter& writer) { return Step(c.Ctx(), *stream, writer, line_open); });
  if (gone) Get().ErrorfWithCtx(c.Ctx(), "client gone in middle of stream");
}

}  // namespace api::http::plugin_api
