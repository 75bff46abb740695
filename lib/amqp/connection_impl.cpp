#include "lib/amqp/connection_impl.h"

#include "lib/amqp/channel_impl.h"

namespace lib::amqp {

base::Result<std::shared_ptr<Channel>> ConnectionImpl::OpenChannel() {
  auto ref = std::make_shared<ChannelStatus>();
  auto channel = std::make_shared<ChannelImpl>(io_, ref);
  const std::weak_ptr<Channel> acknowledger = channel;
  if (base::Error error =
          io_->Run([&](Session& session) { return session.OpenChannel(ref, acknowledger); })) {
    return base::Fail(error);
  }
  return channel;
}

}  // namespace lib::amqp
