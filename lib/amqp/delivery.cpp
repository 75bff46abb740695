#include "lib/amqp/amqp.h"

namespace lib::amqp {
namespace {

// Never given a channel, or given one that is gone since.
base::Error Unreachable(const std::weak_ptr<Channel>& acknowledger) {
  const std::weak_ptr<Channel> none;
  const bool ever_set = none.owner_before(acknowledger) || acknowledger.owner_before(none);
  return ever_set ? kClosed : kDeliveryNotInitialized;
}

}  // namespace

base::Error Delivery::Ack(bool multiple) const {
  const std::shared_ptr<Channel> channel = Acknowledger.lock();
  if (!channel) return Unreachable(Acknowledger);
  return channel->Ack(DeliveryTag, multiple);
}

base::Error Delivery::Reject(bool requeue) const {
  const std::shared_ptr<Channel> channel = Acknowledger.lock();
  if (!channel) return Unreachable(Acknowledger);
  return channel->Reject(DeliveryTag, requeue);
}

}  // namespace lib::amqp
