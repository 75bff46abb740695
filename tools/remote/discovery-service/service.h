#pragma once

// Registration of this module with the platform's discovery service: retried until the registry
// confirms it, kept alive by a heartbeat task, renewed when the registry forgets the module, and
// withdrawn at stop.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "tools/remote/discovery-client/client.h"

namespace tools::remote::discovery_service {

struct RegisterParams {
  std::string Address = {};  // base URL of the discovery service
  std::optional<discovery_client::RoleModel> RoleModel = {};
};

class Interface {
 public:
  virtual ~Interface() = default;

  // Withdraws registration `id`; false when the request could not be sent (logged). Stops the
  // heartbeat either way; fine before any Register.
  virtual bool Deregister(const base::Context& ctx, const std::string& address,
                          std::uint64_t id) = 0;

  // Registers until the registry confirms it knows this module, waiting with a back-off between
  // attempts; fails only when `ctx` ends. On success the heartbeat runs under `ctx` (replacing an
  // earlier one) until Deregister, the end of `ctx` or the service's destruction.
  [[nodiscard]] virtual base::Result<std::uint64_t> Register(const base::Context& ctx,
                                                             const RegisterParams& params) = 0;
};

// A service beating every `heartbeat_interval_seconds` once registered. Throws
// std::invalid_argument for a null client ("is nil!") and for an interval that is not positive.
std::shared_ptr<Interface> NewService(std::shared_ptr<discovery_client::Interface> client,
                                      std::int64_t heartbeat_interval_seconds);

}  // namespace tools::remote::discovery_service
