#pragma once

// For tests: a storage service on a loopback port that serves the files a test puts in `files`,
// found through a discovery service on the same port, and the storage client that reaches it.

#include <map>
#include <memory>
#include <string>

#include "tools/remote/discovery-client/testing/fake_discovery.h"
#include "tools/remote/storage-client/client.h"

namespace internal::file_json::plugin_service::testing {

class FakeStorage {
 public:
  FakeStorage();

  // id -> content; a file that is not here is answered with 404.
  std::map<std::string, std::string> files;

  tools::remote::discovery_client::testing::FakeDiscovery& server() { return *server_; }
  std::shared_ptr<tools::remote::storage_client::Interface> Client() const { return client_; }

 private:
  std::unique_ptr<tools::remote::discovery_client::testing::FakeDiscovery> server_;
  std::shared_ptr<tools::remote::storage_client::Interface> client_;
};

}  // namespace internal::file_json::plugin_service::testing
