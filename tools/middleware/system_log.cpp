#include "tools/middleware/system_log.h"

#include "tools/logging/system-logger/system_logger.h"
#include "tools/middleware/body_writer.h"

namespace tools::middleware {
std::shared_ptr<Logger> SystemLogger() {
  return lib::log::NewLevelLogger<Logger>(logging::system_logger::EmitToSystemLogger);
}

lib::http::HandlerFunc SystemLog(SystemLogConfig config) {
  // Built once and shared by copies of the handler; it must precede the move of `config` below.
  auto skip = std::make_shared<const std::set<std::string, std::less<>>>(config.skip_paths.begin(),
                                                                         config.skip_paths.end());
  return [config = std::move(config), skip](lib::http::Context& c) {
    const auto start = std::chrono::steady_clock::now();
    // The handlers leave the request's path and query as they are.
    const std::string& path = c.Req().path;
    const std::string& raw_query = c.Req().raw_query;

    std::string copy;
    std::optional<BodyWriter> body_writer;
    lib::http::ResponseWriter& original = c.Writer();
    if (config.with_response) {
      body_writer.emplace(original, copy, config.max_response_copy);
      c.SetWriter(*body_writer);
    }
    c.Next();
    // The wrapper is a local object, so the context must get its own writer back before this
    // handler returns, skipped path or not.
    if (body_writer) c.SetWriter(original);

    // Tested after the chain, so a skipped request is still served in full.
    if (skip->contains(path)) return;
    LogParams params;
    // Request and Keys point into the live context, so a formatter must not keep them beyond its
    // call.
    params.Request = &c.Req();
    params.TimeStamp = std::chrono::system_clock::now();
    params.Latency = std::chrono::steady_clock::now() - start;
    params.StatusCode = c.Writer().Status();
    params.ClientIP = c.ClientIP();
    params.Method = c.Req().method;
    params.Path = raw_query.empty() ? path : path + "?" + raw_query;
    params.ErrorMessage = c.ErrorsText();
    params.BodySize = c.Writer().Size();
    params.Keys = &c.Keys();
    params.ResponseBodyBytes = body_writer ? body_writer->CopiedBytes() : 0;
    params.ResponseBody = std::move(copy);

    const std::string line = config.formatter(params);
    if (params.ErrorMessage.empty()) {
      config.logger->InfolnWithCtx(c.Ctx(), line);
    } else {
      config.logger->ErrorlnWithCtx(c.Ctx(), line);
    }
  };
}

}  // namespace tools::middleware
