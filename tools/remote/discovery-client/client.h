#pragma once

// The client of the platform's discovery service: one operation per call of its HTTP API. It keeps
// no per-call state and is shared by every task.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "tools/remote/discovery-client/errors.h"
#include "tools/remote/discovery-client/records.h"
#include "tools/remote/http_client_service.h"
#include "tools/remote/logger.h"

namespace tools::remote::discovery_client {

// Every operation sends one request with the caller's context. An address is a base URL: the
// operation replaces its path and keeps its scheme, host, port and query. An address that is not
// an absolute URL fails like a request that could not be sent.
class Interface {
 public:
  virtual ~Interface() = default;

  // DELETE address/api/module/v1/discovery/<id>. False only when the request could not be sent
  // (logged as an error); another status than 200 is logged as a warning and still counts.
  virtual bool Deregister(const base::Context& ctx, const std::string& address,
                          std::uint64_t id) = 0;

  // The registry entry of module `key`. An empty key fails with ErrEmptyServiceName, unsent.
  [[nodiscard]] virtual base::Result<ResponseDiscovery> Discovery(const base::Context& ctx,
                                                                  const std::string& key) = 0;

  [[nodiscard]] virtual base::Result<ResponseDiscoveryList> DiscoveryList(
      const base::Context& ctx, const RequestList& request) = 0;

  // The registry's own metrics, as it wrote them.
  [[nodiscard]] virtual base::Result<std::string> GetGeneralMetrics(const base::Context& ctx) = 0;

  // Whether the registry answers 200 for module `key`. A request that could not be sent is
  // logged as a warning.
  virtual bool HealthCheck(const base::Context& ctx, const std::string& key) = 0;
  // HealthCheck of this module's own name.
  virtual bool HealthCheckMe(const base::Context& ctx) = 0;

  // PUT /api/module/v1/discovery/<name>. 400 and 404 fail with ErrServiceNotRegistered, any other
  // status but 200 with ErrHeartbeatFailed.
  [[nodiscard]] virtual base::Error Heartbeat(const base::Context& ctx) = 0;

  // POST address/api/module/v1/discovery with this module's Config (and `role_model` when given).
  // Succeeds on status 200 only; the identifier is whatever the answer carried (0 when nothing).
  virtual std::pair<bool, std::uint64_t> Register(const base::Context& ctx,
                                                  const std::string& address,
                                                  const std::optional<RoleModel>& role_model) = 0;
};

class client;
using ClientOption = std::function<void(client&)>;

// Logs through `logger` instead of DefaultLogger().
ClientOption ClientWithLogger(std::shared_ptr<Logger> logger);

// Throws std::invalid_argument("is nil!") when `http` or a logger option's logger is null.
std::shared_ptr<Interface> NewClient(std::shared_ptr<HTTPClientService> http, Config config,
                                     const std::vector<ClientOption>& options = {});

}  // namespace tools::remote::discovery_client
