#include "tools/remote/logging_transport.h"

#include <fmt/format.h>

#include <unordered_map>
#include <utility>

#include "base/duration.h"
#include "base/io.h"

namespace tools::remote {
namespace {

// The path of an absolute URL: between the authority and the query or fragment.
std::string_view PathOf(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t path = url.find('/', authority);
  if (path == std::string_view::npos) return {};
  const std::string_view rest = url.substr(path);
  // Without a query or fragment the search returns npos, and substr then takes everything to the
  // end.
  return rest.substr(0, rest.find_first_of("?#"));
}

std::string DefaultLine(const LogParams& p) {
  return fmt::format("{{{} {} {} {} {} {} {} {} {}}}", p.Host, p.RemoteAddr, p.URL, p.ContentType,
                     p.Method, p.Status, p.StatusCode, p.Response,
                     base::FormatDuration(p.Duration));
}

}  // namespace

std::shared_ptr<lib::httpclient::Transport> NewTransport(
    std::shared_ptr<lib::httpclient::Transport> inner, LoggerConfig config) {
  if (!config.logger) {
    return std::make_shared<RoundTripper>(
        [inner](lib::httpclient::Request& request) { return inner->RoundTrip(request); });
  }
  // Path -> the status that is not logged; 0: none is.
  std::unordered_map<std::string, int> skipped;
  for (const std::string& path : config.skip_paths.AllStatuses) skipped[path] = 0;
  for (const std::string& path : config.skip_paths.OKStatus) skipped[path] = 200;

  return std::make_shared<RoundTripper>(
      [inner, skipped = std::move(skipped), config = std::move(config)](
          lib::httpclient::Request& request) -> base::Result<lib::httpclient::Response> {
        const auto start = std::chrono::steady_clock::now();
        auto response = inner->RoundTrip(request);
        if (!response) {
          return base::Fail(
              base::Wrap(response.error(), "tools logger NewTransport RoundTrip failed"));
        }
        if (const auto found = skipped.find(std::string(PathOf(request.url)));
            found != skipped.end() &&
            (found->second == 0 || found->second == response->status_code)) {
          return response;
        }
        LogParams params{.URL = request.url,
                         .ContentType = std::string(request.headers.Get("Content-Type")),
                         .Method = request.method,
                         .Status = response->status,
                         .StatusCode = response->status_code,
                         .Duration = std::chrono::steady_clock::now() - start};
        if (config.with_response) {
          auto body = base::ReadAll(*response->body);
          if (!body) {
            return base::Fail(base::Wrap(body.error(), "tools logger NewTransport ReadAll failed"));
          }
          if (base::Error err = response->body->Close()) {
            return base::Fail(base::Wrap(err, "tools logger NewTransport Close failed"));
          }
          params.Response = *body;
          response->body = std::make_unique<base::StringReader>(std::move(*body));
        }
        config.logger->InfolnWithCtx(
            request.ctx, config.formatter ? config.formatter(params) : DefaultLine(params));
        return response;
      });
}

}  // namespace tools::remote
