#pragma once

// The container's providers of the AMQP consumer side.

#include <memory>

#include "tools/rabbitmq/connection.h"
#include "tools/rabbitmq/router.h"
#include "tools/rabbitmq/server.h"

namespace api::amqp {

// A router without groups.
std::shared_ptr<tools::rabbitmq::Router> ProvideRabbitRouter();

// A consumer server for `router` on `connection`, without options.
std::shared_ptr<tools::rabbitmq::Server> ProvideRabbitServer(
    std::shared_ptr<tools::rabbitmq::Connection> connection,
    std::shared_ptr<tools::rabbitmq::Router> router);

}  // namespace api::amqp
