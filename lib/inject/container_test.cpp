#include "lib/inject/container.h"

#include <gtest/gtest.h>

namespace lib::inject {
namespace {

struct Config {
  int port = 0;
};
struct Server {
  std::shared_ptr<Config> config;
};
struct Loop {};

TEST(ContainerTest, BuildsLazilyOnceAndShares) {
  Container c;
  int configs_built = 0;
  ASSERT_FALSE(c.Provide<Config>([&](Container&) -> base::Result<std::shared_ptr<Config>> {
    ++configs_built;
    return std::make_shared<Config>(Config{8080});
  }));
  ASSERT_FALSE(c.Provide<Server>([](Container& c) -> base::Result<std::shared_ptr<Server>> {
    auto config = c.Invoke<Config>();
    if (!config) return base::Fail(config.error());
    return std::make_shared<Server>(Server{*config});
  }));
  EXPECT_EQ(configs_built, 0);
  auto first = c.Invoke<Server>();
  auto second = c.Invoke<Server>();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ((*first)->config, *c.Invoke<Config>());
  EXPECT_EQ(configs_built, 1);
}

TEST(ContainerTest, ReportsMissingDuplicateFailingAndCyclicProviders) {
  Container c;
  EXPECT_EQ(c.Invoke<Config>().error().Text(),
            "no provider of lib::inject::(anonymous namespace)::Config");
  ASSERT_FALSE(c.Provide<Config>([](Container&) -> base::Result<std::shared_ptr<Config>> {
    return base::Fail(base::Error::New("boom"));
  }));
  EXPECT_TRUE(c.Provide<Config>([](Container&) { return std::make_shared<Config>(); }));
  EXPECT_EQ(c.Invoke<Config>().error().Text(),
            "building lib::inject::(anonymous namespace)::Config failed: boom");
  ASSERT_FALSE(c.Provide<Loop>([](Container& c) -> base::Result<std::shared_ptr<Loop>> {
    auto again = c.Invoke<Loop>();
    if (!again) return base::Fail(again.error());
    return *again;
  }));
  EXPECT_NE(c.Invoke<Loop>().error().Text().find("dependency cycle"), std::string::npos);
}

}  // namespace
}  // namespace lib::inject
