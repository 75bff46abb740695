#pragma once

// What a consumer server serves: queue groups, each with its exchange, queue, prefetch and
// consumer settings, a number of workers, and routing-key patterns with handler chains.
// Configure a router completely before serving it; it is not changed while served.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/amqp/amqp.h"
#include "tools/rabbitmq/params.h"
#include "tools/rabbitmq/topic_router_engine.h"

namespace tools::rabbitmq {

struct QualityOfService {
  int PrefetchCount = 0;
  int PrefetchSize = 0;  // bytes; 0: no limit
};

struct ConsumerParams {
  std::string ConsumerName;  // the consumer tag; empty lets the broker choose (Shutdown then
                             // cannot cancel the consumers by name)
  bool AutoAck = false;
  lib::amqp::Table ConsumerArgs = {};
};

class RouterGroup;
using GroupOption = std::function<void(RouterGroup&)>;

// `workers` channels, each with a worker task, consume the group's queue; n must be at least 1.
GroupOption GroupWithWorkers(int workers);

class RouterGroup {
 public:
  RouterGroup(QueueParams queue_params, ExchangeParams exchange_params, QualityOfService qos,
              ConsumerParams consumer_params);
  RouterGroup(const RouterGroup&) = delete;
  RouterGroup& operator=(const RouterGroup&) = delete;

  // Binds the queue with `pattern` and runs `handlers` for the deliveries it matches. Throws
  // std::invalid_argument for more than kMaxHandlersPerChain handlers. The same pattern again
  // keeps both binding keys but only the later handlers.
  RouterGroup& Route(std::string pattern, std::vector<ControllerFunc> handlers);

  const RouterEngine& engine() const { return *engine_; }
  const ExchangeParams& exchangeParams() const { return exchange_params_; }
  const QueueParams& queueParams() const { return queue_params_; }
  const QualityOfService& qos() const { return qos_; }
  const ConsumerParams& queueConsumerParams() const { return queue_consumer_params_; }
  int workers() const { return workers_; }
  void set_workers(int workers) { workers_ = workers; }
  // In the order Route added them, duplicates kept.
  const std::vector<std::string>& bindings() const { return bindings_; }

 private:
  std::unique_ptr<RouterEngine> engine_;
  ExchangeParams exchange_params_;
  QueueParams queue_params_;
  QualityOfService qos_;
  ConsumerParams queue_consumer_params_;
  int workers_ = 1;
  std::vector<std::string> bindings_;
};

class Router {
 public:
  Router() = default;
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Creates a group with one worker, applies `options` in order and appends it.
  RouterGroup& Group(QueueParams queue_params, ExchangeParams exchange_params, QualityOfService qos,
                     ConsumerParams consumer_params, const std::vector<GroupOption>& options = {});

  // In creation order.
  const std::vector<std::unique_ptr<RouterGroup>>& queuesGroups() const { return queues_groups_; }

 private:
  std::vector<std::unique_ptr<RouterGroup>> queues_groups_;
};

// A router without groups.
std::shared_ptr<Router> NewRouter();

}  // namespace tools::rabbitmq
