/*
 * Fills in this connector's fixed identity from the config constants and hands it, with the
 * caller's addresses and version, to the general discovery client.
 */
#include "internal/remote/discovery-client/client.h"

#include <utility>

#include "config/config.h"
#include "tools/remote/logger.h"

namespace internal::remote::discovery_client {

std::shared_ptr<tools::remote::discovery_client::Interface> NewClient(
    std::shared_ptr<tools::remote::HTTPClientService> http, std::string back_url,
    std::string discovery_url, std::string version) {
  namespace dc = tools::remote::discovery_client;
  // There is no null check here: the exception promised for a null `http` has to come from this
  // call. FrontURL stays empty, and registration sends it as an empty front_url.
  return dc::NewClient(std::move(http),
                       dc::Config{.FrontURL = "",
                                  .BackURL = std::move(back_url),
                                  .Name = std::string(config::kServiceName),
                                  .DisplayName = std::string(config::kDisplayName),
                                  .Type = std::string(config::kPluginGroup),
                                  .DiscoveryAddress = std::move(discovery_url),
                                  .Version = std::move(version)},
                       {dc::ClientWithLogger(tools::remote::SystemLogger())});
}

}  // namespace internal::remote::discovery_client
