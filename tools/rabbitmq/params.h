#pragma once

#include <string>

#include "lib/amqp/amqp.h"

namespace tools::rabbitmq {

struct ExchangeParams {
  std::string Name;
  std::string Kind;  // "topic", "direct", "fanout", "headers"
  bool Durable = false;
  bool AutoDelete = false;
  bool Internal = false;
  bool NoWait = false;
  lib::amqp::Table Args;
};

struct QueueParams {
  std::string Name;  // empty: the broker names it
  bool Durable = false;
  bool AutoDelete = false;
  bool Exclusive = false;
  bool NoWait = false;
  lib::amqp::Table Args;
};

}  // namespace tools::rabbitmq
