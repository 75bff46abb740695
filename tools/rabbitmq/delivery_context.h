#pragma once

// What a handler receives: the delivery, the channel it came on, and the handler chain matched
// for its routing key. Through it a handler acknowledges or rejects the message, decodes its JSON
// body and passes control along the chain. It belongs to the worker that built it.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json_fields.h"
#include "lib/amqp/amqp.h"
#include "tools/rabbitmq/logger.h"
#include "tools/rabbitmq/topic_router_engine.h"

namespace tools::rabbitmq {

class DeliveryContext {
 public:
  // Throws std::invalid_argument for a chain longer than kMaxHandlersPerChain.
  DeliveryContext(base::Context ctx, lib::amqp::Delivery delivery,
                  std::shared_ptr<lib::amqp::Channel> channel, std::vector<ControllerFunc> handlers,
                  std::shared_ptr<Logger> logger);
  DeliveryContext(const DeliveryContext&) = delete;
  DeliveryContext& operator=(const DeliveryContext&) = delete;

  // The serving context: deadline, end, error and values. The conversion lets a DeliveryContext
  // go wherever a request context is expected (a log call, an outbound request).
  const base::Context& Context() const { return ctx_; }
  operator const base::Context&() const { return ctx_; }  // NOLINT(google-explicit-constructor)

  // Runs the rest of the chain, one handler after the other, and stops early once the message is
  // rejected. A handler may call Next itself to run the handlers after it before it goes on; no
  // handler runs twice.
  void Next();

  // Acknowledges this message once (a second Ack returns true and does nothing). False when it
  // was rejected or the acknowledgement failed; the failure is logged and may be retried.
  bool Ack();
  // Rejects this message, requeued when asked, and logs `err` (the handler's reason). False when
  // it was acknowledged or rejected already, or the rejection failed.
  bool Nack(bool requeue, const base::Error& err);

  // Decodes the body as JSON into a record with a field table (base/json_fields.h) or any other
  // type the JSON reader knows.
  template <class T>
  base::Error BindJSON(T& target) const {
    base::Result<boost::json::value> parsed = base::ParseJson(Delivery.Message.Body);
    base::Error err = parsed ? base::ReadJson(*parsed, target) : parsed.error();
    return base::Wrap(err, "tools rabbitmq DeliveryContext BindJSON Unmarshal failed");
  }

  bool Acked() const { return acked_; }
  bool Nacked() const { return nacked_; }

  lib::amqp::Delivery Delivery;
  // The channel of the worker that received the delivery.
  std::shared_ptr<lib::amqp::Channel> Channel;

 private:
  base::Context ctx_;
  std::vector<ControllerFunc> handlers_;
  std::int8_t index_ = -1;
  bool acked_ = false;
  bool nacked_ = false;
  std::shared_ptr<Logger> logger_;
};

// A DeliveryContext at the start of its chain.
std::unique_ptr<DeliveryContext> NewDeliveryContext(base::Context ctx, lib::amqp::Delivery delivery,
                                                    std::shared_ptr<lib::amqp::Channel> channel,
                                                    std::vector<ControllerFunc> handlers,
                                                    std::shared_ptr<Logger> logger);

}  // namespace tools::rabbitmq
