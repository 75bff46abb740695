/*
 * Checks both dependencies for null, then passes them to the general storage client factory with
 * this service's name from the configuration and a logger option, so that callers supply only the
 * two shared clients.
 */
#include "internal/remote/storage-client/storage_client.h"

#include <stdexcept>
#include <string>

#include "config/config.h"
#include "tools/remote/logger.h"

namespace internal::remote::storage_client {

std::shared_ptr<tools::remote::storage_client::Interface> NewClient(
    std::shared_ptr<tools::remote::HTTPClientService> http_client,
    std::shared_ptr<tools::remote::discovery_client::Interface> discovery_client) {
  if (!http_client || !discovery_client) throw std::invalid_argument("is nil!");
  return tools::remote::storage_client::NewClient(
      std::move(http_client), std::move(discovery_client), std::string(config::kServiceName),
      {tools::remote::storage_client::ClientWithLogger(tools::remote::SystemLogger())});
}

}  // namespace internal::remote::storage_client
