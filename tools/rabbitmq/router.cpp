/*
 * Builds the configuration a server later reads: Router owns the groups, and Route feeds each
 * pattern to both the group's engine and its list of binding keys. Bad counts throw while the
 * configuration is being built.
 */
#include "tools/rabbitmq/router.h"

#include <fmt/core.h>

#include <stdexcept>
#include <utility>

namespace tools::rabbitmq {

GroupOption GroupWithWorkers(int workers) {
  if (workers < 1) {
    throw std::invalid_argument(
        fmt::format("tools rabbitmq GroupWithWorkers: {} workers, at least 1 needed", workers));
  }
  return [workers](RouterGroup& group) { group.set_workers(workers); };
}

RouterGroup::RouterGroup(QueueParams queue_params, ExchangeParams exchange_params,
                         QualityOfService qos, ConsumerParams consumer_params)
    : engine_(NewTopicRouterEngine()),
      exchange_params_(std::move(exchange_params)),
      queue_params_(std::move(queue_params)),
      qos_(qos),
      queue_consumer_params_(std::move(consumer_params)) {}

RouterGroup& RouterGroup::Route(std::string pattern, std::vector<ControllerFunc> handlers) {
  // Checked before anything is stored, so a refused call leaves the engine and bindings_ as they
  // were.
  if (handlers.size() > kMaxHandlersPerChain) {
    throw std::invalid_argument(
        fmt::format("tools rabbitmq RouterGroup Route: {} handlers for pattern {}, at most {}",
                    handlers.size(), pattern, kMaxHandlersPerChain));
  }
  engine_->AddBinding(pattern, std::move(handlers));
  // Last, since it moves pattern away and AddBinding still needs it.
  bindings_.push_back(std::move(pattern));
  return *this;
}

RouterGroup& Router::Group(QueueParams queue_params, ExchangeParams exchange_params,
                           QualityOfService qos, ConsumerParams consumer_params,
                           const std::vector<GroupOption>& options) {
  // Held through a pointer, so the returned reference stays valid when queues_groups_ grows. An
  // option that throws leaves the router without the new group.
  auto group = std::make_unique<RouterGroup>(std::move(queue_params), std::move(exchange_params),
                                             qos, std::move(consumer_params));
  for (const GroupOption& option : options) option(*group);
  queues_groups_.push_back(std::move(group));
  return *queues_groups_.back();
}

std::shared_ptr<Router> NewRouter() { return std::make_shared<Router>(); }

}  // namespace tools::rabbitmq
