#include "internal/di/rabbit.h"

#include <chrono>

#include "lib/amqp/amqp.h"
#include "lib/log/level_logger.h"
#include "tools/logging/system-logger/system_logger.h"

namespace internal::di {
namespace {

[[nodiscard]] base::Result<std::shared_ptr<lib::amqp::Connection>> dial(
    const lib::amqp::DialOptions& options) {
  auto connection = lib::amqp::Dial(options);
  if (!connection)
    return base::Fail(base::Wrap(connection.error(), "di provideRabbit Dial failed"));
  return connection;
}

}  // namespace

std::string rabbitURL(const config::RabbitMqConfig& rabbit) {
  const std::string address = rabbit.host.find(':') != std::string::npos
                                  ? "[" + rabbit.host + "]:" + rabbit.port
                                  : rabbit.host + ":" + rabbit.port;
  return "amqp://" + rabbit.user + ":" + rabbit.password + "@" + address + "/" + rabbit.vhost;
}

[[nodiscard]] base::Result<std::shared_ptr<tools::rabbitmq::Connection>> provideRabbit(
    const config::RabbitMqConfig& rabbit) {
  lib::amqp::DialOptions options;
  options.url = rabbitURL(rabbit);
  options.heartbeat = std::chrono::seconds(10);
  options.locale = "en_US";
  auto connection = dial(options);
  if (!connection)
    return base::Fail(base::Wrap(connection.error(), "di - provideRabbit Dial failed"));
  return tools::rabbitmq::NewConnection(std::move(*connection), [options] { return dial(options); },
                                        {tools::rabbitmq::ConnectionWithLogger(
                                            {lib::log::NewLevelLogger<tools::rabbitmq::Logger>(
                                                 tools::logging::system_logger::EmitToSystemLogger),
                                             {}})});
}

}  // namespace internal::di
