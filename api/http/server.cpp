#include "api/http/server.h"

#include <fmt/format.h>

#include "config/config.h"
#include "tools/logging/system-logger/system_logger.h"

namespace api::http {
namespace {

constexpr std::size_t kMiB = 1 << 20;

lib::http::ServerOptions OptionsFromConfig() {
  const config::HttpConfig& http = config::Get().http;
  lib::http::ServerOptions options;
  options.address = fmt::format("{}:{}", http.host, http.port);
  options.read_timeout = std::chrono::seconds(std::max<std::int64_t>(http.read_timeout, 0));
  options.max_header_bytes =
      http.max_header_size > 0 ? static_cast<std::size_t>(http.max_header_size) * kMiB : kMiB;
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
  tools::logging::system_logger::Get().InfofWithCtx(
      ctx, "HTTP server listening on {}",
      listening ? server_.Options().address : server_.BoundAddress());
  return base::Wrap(listening ? listening : server_.Serve(ctx),
                    "HttpServer Start ListenAndServe failed");
}

std::shared_ptr<Server> NewServer(std::shared_ptr<lib::http::Router> router) {
  return std::make_shared<Server>(std::move(router));
}

}  // namespace api::http
