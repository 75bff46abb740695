/*
 * Builds one HTTP client by starting from the network transport and letting each option change it
 * in turn. An option that wraps the transport becomes the outer layer, so the last one sees a
 * request first. After construction the client is shared as const, so callers cannot swap the
 * transport under each other.
 */
#include "tools/remote/http_client_service.h"

#include "lib/httpclient/curl_transport.h"
#include "lib/httpclient/tracing.h"

namespace tools::remote {
namespace {

class Service final : public HTTPClientService {
 public:
  explicit Service(std::shared_ptr<const lib::httpclient::Client> client)
      : client_(std::move(client)) {}
  std::shared_ptr<const lib::httpclient::Client> GetClient() const override { return client_; }

 private:
  const std::shared_ptr<const lib::httpclient::Client> client_;
};

}  // namespace

Option WithLogger(LoggerConfig config) {
  return [config = std::move(config)](lib::httpclient::Client& client) {
    // `config` is copied, not moved, so the same option can be applied to more than one client.
    client.transport = NewTransport(client.transport, config);
  };
}

Option WithTraceInjection() {
  return [](lib::httpclient::Client& client) {
    client.transport = lib::httpclient::NewTracingTransport(client.transport);
  };
}

std::shared_ptr<HTTPClientService> NewHTTPClientService(const std::vector<Option>& options) {
  auto client = std::make_shared<lib::httpclient::Client>(
      lib::httpclient::Client{.transport = lib::httpclient::NewCurlTransport()});
  for (const Option& apply : options) apply(*client);
  return std::make_shared<Service>(std::move(client));
}

}  // namespace tools::remote
