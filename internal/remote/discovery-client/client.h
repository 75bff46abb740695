#pragma once

// This connector's discovery client: its identity in the registry, and the system logger.

#include <memory>
#include <string>

#include "tools/remote/discovery-client/client.h"
#include "tools/remote/http_client_service.h"

namespace internal::remote::discovery_client {

// `back_url` is where the platform reaches this connector, `discovery_url` the registry's base
// URL. Throws std::invalid_argument("is nil!") when `http` is null.
std::shared_ptr<tools::remote::discovery_client::Interface> NewClient(
    std::shared_ptr<tools::remote::HTTPClientService> http, std::string back_url,
    std::string discovery_url, std::string version);

}  // namespace internal::remote::discovery_client
