#include "internal/di/rabbit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "internal/di/injector.h"
#include "lib/amqp/testing/test_broker.h"
#include "tools/rabbitmq/router.h"
#include "tools/rabbitmq/server.h"
#include "tools/remote/logs-producer/logs_publisher.h"

namespace internal::di {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

config::RabbitMqConfig Rabbit(std::string host, std::string port, std::string vhost = "") {
  config::RabbitMqConfig rabbit;
  rabbit.user = "guest";
  rabbit.password = "s3cr3t";
  rabbit.host = std::move(host);
  rabbit.port = std::move(port);
  rabbit.vhost = std::move(vhost);
  return rabbit;
}

TEST(RabbitTest, URLJoinsTheSettingsAsTheyStand) {
  EXPECT_EQ(rabbitURL(Rabbit("127.0.0.1", "5672")), "amqp://guest:s3cr3t@127.0.0.1:5672/");
  EXPECT_EQ(rabbitURL(Rabbit("::1", "5672")), "amqp://guest:s3cr3t@[::1]:5672/");
  EXPECT_EQ(rabbitURL(Rabbit("broker", "5673", "analytics")),
            "amqp://guest:s3cr3t@broker:5673/analytics");
}

TEST(RabbitTest, AFailedDialSaysWhereButNotThePassword) {
  auto connection = provideRabbit(Rabbit("127.0.0.1", "1"));
  ASSERT_FALSE(connection);
  EXPECT_THAT(connection.error().Text(),
              HasSubstr("di - provideRabbit Dial failed: di provideRabbit Dial failed: "));
  EXPECT_THAT(connection.error().Text(), HasSubstr("127.0.0.1:1"));
  EXPECT_THAT(connection.error().Text(), Not(HasSubstr("s3cr3t")));
}

TEST(RabbitTest, TheContainerBuildsTheMessagingComponentsOnTheConfiguredBroker) {
  SKIP_WITHOUT_TEST_BROKER();
  config::RabbitMqConfig& rabbit = config::Get().rabbit_mq;
  rabbit = Rabbit(lib::amqp::testing::TestBrokerHost(), lib::amqp::testing::TestBrokerPort());
  rabbit.password = "guest";

  auto container = MakeInjector();
  auto connection = container->Invoke<tools::rabbitmq::Connection>();
  ASSERT_TRUE(connection) << connection.error().Text();
  EXPECT_TRUE((*connection)->IsAlive());
  EXPECT_TRUE(container->Invoke<tools::rabbitmq::Router>());
  EXPECT_TRUE(container->Invoke<tools::rabbitmq::Server>());
  auto publisher = container->Invoke<tools::remote::logs_producer::LogsPublisher>();
  ASSERT_TRUE(publisher) << publisher.error().Text();
  lib::amqp::Publishing message;
  message.Body = "hello\n";
  EXPECT_FALSE(
      (*publisher)
          ->Publish(base::Context::Background(), "logstash.di-test.system", false, false, message));
  EXPECT_FALSE((*publisher)->Close());
}

}  // namespace
}  // namespace internal::di
