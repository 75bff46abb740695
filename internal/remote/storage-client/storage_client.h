#pragma once

#include <memory>

#include "tools/remote/discovery-client/client.h"
#include "tools/remote/http_client_service.h"
#include "tools/remote/storage-client/client.h"

namespace internal::remote::storage_client {

// The storage client of this connector: it calls itself "file-json" and logs through the system
// logger. Throws std::invalid_argument("is nil!") when a dependency is absent.
std::shared_ptr<tools::remote::storage_client::Interface> NewClient(
    std::shared_ptr<tools::remote::HTTPClientService> http_client,
    std::shared_ptr<tools::remote::discovery_client::Interface> discovery_client);

}  // namespace internal::remote::storage_client
