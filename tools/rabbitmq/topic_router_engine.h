#pragma once

// Matches routing keys against AMQP topic patterns locally, with a trie of words. Patterns and
// keys are split at every "." (empty pieces are words); in a pattern "*" stands for exactly one
// word and "#" for zero or more.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace tools::rabbitmq {

class DeliveryContext;

// A handler of deliveries. Handlers of one chain run one after the other on the worker that
// received the delivery.
using ControllerFunc = std::function<void(DeliveryContext&)>;

// The most handlers one chain may hold: the delivery context counts its position in the chain
// with a signed 8-bit index.
inline constexpr std::size_t kMaxHandlersPerChain = 127;

class RouterEngine {
 public:
  virtual ~RouterEngine() = default;
  // Sets the handlers of `pattern`, replacing those an identical pattern set before.
  virtual void AddBinding(std::string_view pattern, std::vector<ControllerFunc> handlers) = 0;
  // The handlers of every pattern that matches `routing_key`, in the order of a depth-first
  // search that tries, at each node, the child "#" (absorbing 0, 1, … words), then "*", then the
  // literal word. A pattern reached along several paths contributes its handlers once per path.
  virtual std::vector<ControllerFunc> Route(std::string_view routing_key) const = 0;
};

// An engine with an empty trie. Not safe for AddBinding while another thread routes: bind first,
// then serve.
std::unique_ptr<RouterEngine> NewTopicRouterEngine();

}  // namespace tools::rabbitmq
