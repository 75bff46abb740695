/*
 * One handler answers both roles: the discovery path gets the server's own URL, and other targets
 * are read as storage paths whose id is looked up in `files` at each request. The client comes
 * last, since it needs the server's URL.
 */
#include "internal/file-json/plugin-service/testing/fake_storage.h"

#include "tools/remote/discovery-client/client.h"
#include "tools/remote/http_client_service.h"

namespace internal::file_json::plugin_service::testing {

using tools::remote::discovery_client::testing::FakeDiscovery;
using tools::remote::discovery_client::testing::Reply;
using tools::remote::discovery_client::testing::Seen;

FakeStorage::FakeStorage() {
  server_ = std::make_unique<FakeDiscovery>([this](const Seen& seen, const base::Context&) {
    if (seen.target == "/api/v1/discovery/file-storage") {
      return Reply{.body = R"({"back_url":")" + server_->Url() + R"("})"};
    }
    const std::string prefix = "/api/module/v1/storage/";
    // For "/api/module/v1/storage/abc?x=1" the id is "abc". Without a '?', find gives npos and the
    // huge count is cut at the end of the target.
    const std::string id = seen.target.substr(prefix.size(), seen.target.find('?') - prefix.size());
    const auto file = files.find(id);
    if (file == files.end()) return Reply{.status = 404, .body = "no such file"};
    return Reply{.body = file->second, .content_type = "application/octet-stream"};
  });
  auto http = tools::remote::NewHTTPClientService({});
  client_ = tools::remote::storage_client::NewClient(
      http, tools::remote::discovery_client::NewClient(http, {.DiscoveryAddress = server_->Url()}),
      "file-json");
}

}  // namespace internal::file_json::plugin_service::testing
