#include "internal/di/injector.h"

#include <gtest/gtest.h>

#include "api/http/server.h"
#include "tools/remote/discovery-service/service.h"
#include "tools/remote/http_client_service.h"
#include "tools/remote/storage-client/client.h"

namespace internal::di {
namespace {

TEST(InjectorTest, EveryComponentIsBuiltOnceOnDemand) {
  auto container = MakeInjector();
  auto server = container->Invoke<api::http::Server>();
  ASSERT_TRUE(server) << server.error().Text();
  EXPECT_EQ(*server, container->Invoke<api::http::Server>().value());

  auto http = container->Invoke<tools::remote::HTTPClientService>();
  ASSERT_TRUE(http);
  EXPECT_EQ((*http)->GetClient(), (*http)->GetClient());
  auto storage = container->Invoke<tools::remote::storage_client::Interface>();
  ASSERT_TRUE(storage) << storage.error().Text();
  auto registration = container->Invoke<tools::remote::discovery_service::Interface>();
  ASSERT_TRUE(registration) << registration.error().Text();
  EXPECT_EQ(*registration,
            container->Invoke<tools::remote::discovery_service::Interface>().value());
}

}  // namespace
}  // namespace internal::di
