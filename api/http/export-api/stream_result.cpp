/*
 * Answers with status 200 and a stream's bytes, flushing block by block, and closes the stream
 * even when sending failed.
 */
#include "api/http/export-api/stream_result.h"

#include <memory>

#include "tools/logging/system-logger/system_logger.h"

namespace api::http::export_api {
namespace {

// One chunk of the answer per block read.
constexpr std::size_t kBlockSize = 64 * 1024;

// Returns no error once a read gives 0 bytes, and otherwise the first error met. The context is
// looked at before each block, so a request that has ended stops the copy there. With full reads,
// 150 KiB leave as 64, 64 and 22 KiB.
base::Error Copy(const base::Context& ctx, base::ReadCloser& from, lib::http::ResponseWriter& to) {
  const auto block = std::make_unique_for_overwrite<char[]>(kBlockSize);
  for (;;) {
    if (ctx.Done()) return ctx.Err();
    auto n = from.Read(block.get(), kBlockSize);
    if (!n) return n.error();
    if (*n == 0) return {};
    if (auto written = to.Write({block.get(), *n}); !written) return written.error();
    if (base::Error err = to.Flush()) return err;
  }
}

}  // namespace

void streamResult(lib::http::Context& c, base::ReadCloser& stream) {
  const auto& log = tools::logging::system_logger::Get();
  c.Header("Content-Type", "application/octet-stream");
  c.Header("Cache-Control", "no-cache");
  c.Header("Connection", "keep-alive");
  c.Header("Transfer-Encoding", "chunked");
  c.Status(200);
  // The header leaves before the body so that the answer is chunked whatever its length.
  c.Writer().WriteHeaderNow();
  base::Error err = c.Writer().Flush();
  if (!err) err = Copy(c.Ctx(), stream, c.Writer());
  if (err) log.ErrorfWithCtx(c.Ctx(), "plugin_api Export Copy failed: {}", err);
  // Reached on every returned error, and logged apart from `err`, so a failed copy and a failed
  // close both show.
  if (base::Error closed = stream.Close()) {
    log.ErrorfWithCtx(c.Ctx(), "plugin_api Export Close failed: {}", closed);
  }
}

}  // namespace api::http::export_api
