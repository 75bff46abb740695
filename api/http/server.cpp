#include "api/http/server.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "config/config.h"
#include "lib/prometheus/default_registry.h"
#include "tools/logging/system-logger/system_logger.h"
#include "tools/middleware/prometheus/metrics_factory.h"
#include "tools/server-errors/server_errors.h"

namespace api::http {
namespace {

namespace prometheus = tools::middleware::prometheus;
namespace system_logger = tools::logging::system_logger;

constexpr std::size_t kMiB = 1 << 20;

// Test-only: shortens the server's limits so that black-box tests need not wait minutes for
// them, e.g. "idle=1s,header=1s,stall=1s,json_body=1024,connections=1" (durations in s or ms,
// sizes in bytes). Not a setting of the service.
constexpr const char* kTestLimitsVariable = "FILE_JSON_TEST_HTTP_LIMITS";

std::optional<std::int64_t> ParseCount(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  if (text.ends_with("ms")) {
    auto count = ParseCount(text.substr(0, text.size() - 2));
    if (count) return std::chrono::milliseconds(*count);
  } else if (text.ends_with("s")) {
    auto count = ParseCount(text.substr(0, text.size() - 1));
    if (count) return std::chrono::seconds(*count);
  }
  return std::nullopt;
}

// A test that mistypes the variable would pass without testing anything: stop instead.
void ApplyTestLimits(std::string_view limits, lib::http::ServerOptions& options) {
  while (!limits.empty()) {
    const std::size_t comma = limits.find(',');
    const std::string_view item = limits.substr(0, comma);
    limits = comma == std::string_view::npos ? std::string_view() : limits.substr(comma + 1);
    const std::size_t equals = item.find('=');
    const std::string_view key = item.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
    std::optional<std::chrono::nanoseconds> duration = ParseDuration(value);
    std::optional<std::int64_t> count = ParseCount(value);
    if (key == "idle" && duration) {
      options.idle_timeout = *duration;
    } else if (key == "header" && duration) {
      options.header_timeout = *duration;
    } else if (key == "stall" && duration) {
      options.stall_timeout = *duration;
    } else if (key == "json_body" && count) {
      options.max_whole_body_bytes = static_cast<std::size_t>(*count);
    } else if (key == "connections" && count && *count > 0) {
      options.max_connections = static_cast<std::size_t>(*count);
    } else {
      system_logger::Get().Entry().Fatalf("{}: cannot use \"{}\"", kTestLimitsVariable, item);
    }
  }
}

// The router's metrics factory has made its registry, with the "service" label, the process
// default by now (a server is built from its router): the refusals are counted there, beside the
// HTTP metrics, and every kind shows from the start.
std::shared_ptr<prometheus::RefusedRequests> NewRefusedRequests() {
  auto refused =
      std::make_shared<prometheus::RefusedRequests>(*lib::prometheus::DefaultRegisterer());
  for (const lib::http::RefusalKind& kind : lib::http::kRefusalKinds) {
    refused->Declare(kind.status, kind.reason);
  }
  return refused;
}

lib::http::ServerOptions OptionsFromConfig() {
  const config::HttpConfig& http = config::Get().http;
  lib::http::ServerOptions options;
  options.address = fmt::format("{}:{}", http.host, http.port);
  options.read_timeout = std::chrono::seconds(std::max<std::int64_t>(http.read_timeout, 0));
  options.max_header_bytes =
      http.max_header_size > 0 ? static_cast<std::size_t>(http.max_header_size) * kMiB : kMiB;
  if (const char* limits = std::getenv(kTestLimitsVariable)) ApplyTestLimits(limits, options);
  // A JSON body too large to bind is answered like the other binding errors, with 413.
  options.body_too_large = base::Error::Of(tools::server_errors::ServiceError{
      .Type = tools::server_errors::ServiceErrorType("request entity too large"),
      .Title = "Request entity too large",
      .Message = fmt::format("request body is larger than {} bytes", options.max_whole_body_bytes),
      .HttpCode = 413,
      .SourceError = lib::http::kErrBodyTooLarge});
  // Through the logger current at each line; refusals among them, as many as the server logs.
  options.log = [](lib::log::Level level, const std::string& line) {
    system_logger::Get().Entry().Log(level, line);
  };
  // Every refusal is counted, however many the log leaves out.
  options.on_refused = [refused = NewRefusedRequests()](const lib::http::Refusal& refusal) {
    refused->Add(refusal.kind.status, refusal.kind.reason);
  };
  return options;
}

}  // namespace

Server::Server(std::shared_ptr<lib::http::Router> router)
    : router_(std::move(router)),
      server_(OptionsFromConfig(),
              [router = router_](lib::http::Request& request, lib::http::ResponseWriter& writer,
                                 const base::Context& ctx) {
                lib::http::Context c(request, writer, ctx);
                router->Serve(c);
              }) {}

base::Error Server::Start(const base::Context& ctx) {
  // Bound first, so that the line names the real port when port 0 asks for any free one.
  const base::Error listening = server_.Listen();
  system_logger::Get().InfofWithCtx(ctx, "HTTP server listening on {}",
                                    listening ? server_.Options().address : server_.BoundAddress());
  return base::Wrap(listening ? listening : server_.Serve(ctx),
                    "HttpServer Start ListenAndServe failed");
}

std::shared_ptr<Server> NewServer(std::shared_ptr<lib::http::Router> router) {
  return std::make_shared<Server>(std::move(router));
}

}  // namespace api::http
