/*
 * Walks a message through its handler chain and settles it with the broker at most once. Next
 * moves one shared index along the chain, so a handler's nested call and the outer loop continue
 * from the same position. Ack and Nack each refuse once the other has succeeded, and a rejection
 * also stops Next.
 */
#include "tools/rabbitmq/delivery_context.h"

#include <fmt/core.h>

#include <stdexcept>
#include <utility>

namespace tools::rabbitmq {

DeliveryContext::DeliveryContext(base::Context ctx, lib::amqp::Delivery delivery,
                                 std::shared_ptr<lib::amqp::Channel> channel,
                                 std::vector<ControllerFunc> handlers,
                                 std::shared_ptr<Logger> logger)
    : Delivery(std::move(delivery)),
      Channel(std::move(channel)),
      ctx_(std::move(ctx)),
      handlers_(std::move(handlers)),
      logger_(std::move(logger)) {
  // The length is checked here because Next narrows it to a signed 8-bit number.
  if (handlers_.size() > kMaxHandlersPerChain) {
    throw std::invalid_argument(
        fmt::format("tools rabbitmq DeliveryContext: {} handlers, at most {}", handlers_.size(),
                    kMaxHandlersPerChain));
  }
}

void DeliveryContext::Next() {
  // With two handlers the index goes from -1 to 0, 1 and 2. If handler 0 calls Next itself, the
  // inner loop runs handler 1 and leaves the index at 2, so the outer loop then returns without
  // running anything.
  const auto length = static_cast<std::int8_t>(handlers_.size());
  for (;;) {
    // The index stops at the chain's length: a handler's own Next may already have run the
    // chain to its end, and the 8-bit counter must not step past it.
    if (index_ < length) ++index_;
    if (index_ >= length) return;
    handlers_[index_](*this);
    if (nacked_) return;
  }
}

bool DeliveryContext::Ack() {
  if (nacked_) {
    logger_->WarningfWithCtx(
        *this, fmt::format("tools rabbitmq DeliveryContext Ack: message with key {} nacked",
                           Delivery.RoutingKey));
    return false;
  }
  if (acked_) return true;
  if (base::Error err = Delivery.Ack(false)) {
    logger_->WarningfWithCtx(
        *this, fmt::format("tools rabbitmq DeliveryContext Ack failed: {}", err.Text()));
    return false;
  }
  logger_->TracefWithCtx(*this,
                         fmt::format("tools: AMQP Consumer {} acknowledged", Delivery.RoutingKey));
  // Set only on success, so after a failed acknowledgement the message can still be acknowledged
  // or rejected.
  acked_ = true;
  return true;
}

bool DeliveryContext::Nack(bool requeue, const base::Error& err) {
  if (acked_) {
    logger_->WarningfWithCtx(
        *this, fmt::format("tools rabbitmq DeliveryContext Nack: message with key {} acked",
                           Delivery.RoutingKey));
    return false;
  }
  if (nacked_) {
    logger_->WarningfWithCtx(
        *this,
        fmt::format("tools rabbitmq DeliveryContext Nack: message with key {} already nacked",
                    Delivery.RoutingKey));
    return false;
  }
  const auto log_failure = [&](const base::Error& cause) {
    logger_->ErrorfWithCtx(
        *this, fmt::format("tools rabbitmq DeliveryContext Nack failed: consumer [{}] error: {}",
                           Delivery.RoutingKey, cause.Text()));
  };
  // The handler's reason is logged before the broker is asked, so a failed rejection leaves two
  // error lines.
  log_failure(err);
  if (base::Error reject_err = Delivery.Reject(requeue)) {
    log_failure(reject_err);
    return false;
  }
  nacked_ = true;
  return true;
}

std::unique_ptr<DeliveryContext> NewDeliveryContext(base::Context ctx, lib::amqp::Delivery delivery,
                                                    std::shared_ptr<lib::amqp::Channel> channel,
                                                    std::vector<ControllerFunc> handlers,
                                                    std::shared_ptr<Logger> logger) {
  return std::make_unique<DeliveryContext>(std::move(ctx), std::move(delivery), std::move(channel),
                                           std::move(handlers), std::move(logger));
}

}  // namespace tools::rabbitmq
