/*
 * Builds the AMQP consumer objects for the container by moving the shared pointers it is given
 * into the RabbitMQ library's own constructors.
 */
#include "api/amqp/providers.h"

#include <utility>

namespace api::amqp {

std::shared_ptr<tools::rabbitmq::Router> ProvideRabbitRouter() {
  return tools::rabbitmq::NewRouter();
}

std::shared_ptr<tools::rabbitmq::Server> ProvideRabbitServer(
    std::shared_ptr<tools::rabbitmq::Connection> connection,
    std::shared_ptr<tools::rabbitmq::Router> router) {
  return tools::rabbitmq::NewServer(std::move(connection), std::move(router));
}

}  // namespace api::amqp
