/*
 * Checks the connector's discovery client against a fake registry that records the requests it
 * receives, and checks that construction fails without an HTTP service.
 */
#include "internal/remote/discovery-client/client.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tools/remote/discovery-client/testing/fake_discovery.h"

namespace internal::remote::discovery_client {
namespace {

using tools::remote::discovery_client::testing::FakeDiscovery;
using tools::remote::discovery_client::testing::Reply;
using tools::remote::discovery_client::testing::Seen;

TEST(NewClientTest, RegistersThisConnectorAndBeatsUnderItsName) {
  FakeDiscovery registry([](const Seen&, const base::Context&) { return Reply{}; });
  auto client = NewClient(tools::remote::NewHTTPClientService({}), "http://10.0.0.7:6059",
                          registry.Url(), "2.7.1");

  (void)client->Register(base::Context::Background(), registry.Url(), std::nullopt);
  // The result of Register is dropped above, so a failed registration would show only in the
  // recorded requests. A false error here means the heartbeat succeeded.
  EXPECT_FALSE(client->Heartbeat(base::Context::Background()));

  const std::vector<Seen> seen = registry.Requests();
  ASSERT_EQ(seen.size(), 2u);
  // Registration must come first and carry the configured identity, compared as exact text.
  EXPECT_EQ(seen[0].body, R"({"front_url":"","back_url":"http://10.0.0.7:6059","version":"2.7.1",)"
                          R"("name":"file-json","display_name":"File-json","type":"plugin_file"})");
  // The heartbeat names the connector in its path, with the same name that was registered.
  EXPECT_EQ(seen[1].method + " " + seen[1].target, "PUT /api/module/v1/discovery/file-json");
}

TEST(NewClientTest, AbsentHttpClientServiceIsAProgrammingFault) {
  // The throw must come from construction itself, not from a first request.
  EXPECT_THROW((void)NewClient(nullptr, "", "", ""), std::invalid_argument);
}

}  // namespace
}  // namespace internal::remote::discovery_client
