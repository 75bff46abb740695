#include "lib/amqp/channel_impl.h"

namespace lib::amqp {

ChannelImpl::~ChannelImpl() {
  if (ref_->id == 0 || ref_->closed.load()) return;
  io_->Post([ref = ref_](Session& session) { (void)session.CloseChannel(ref); });
}

base::Error ChannelImpl::ExchangeDeclare(const std::string& name, const std::string& kind,
                                         bool durable, bool auto_delete, bool internal,
                                         bool no_wait, const Table& args) {
  return io_->Run([&](Session& session) {
    return session.ExchangeDeclare(ref_, name, kind, durable, auto_delete, internal, no_wait, args);
  });
}

base::Result<Queue> ChannelImpl::QueueDeclare(const std::string& name, bool durable,
                                              bool auto_delete, bool exclusive, bool no_wait,
                                              const Table& args) {
  return io_->Run([&](Session& session) {
    return session.QueueDeclare(ref_, name, durable, auto_delete, exclusive, no_wait, args);
  });
}

base::Error ChannelImpl::QueueBind(const std::string& name, const std::string& key,
                                   const std::string& exchange, bool no_wait, const Table& args) {
  return io_->Run([&](Session& session) {
    return session.QueueBind(ref_, name, key, exchange, no_wait, args);
  });
}

base::Error ChannelImpl::Qos(int prefetch_count, int prefetch_size, bool global) {
  return io_->Run(
      [&](Session& session) { return session.Qos(ref_, prefetch_count, prefetch_size, global); });
}

base::Error ChannelImpl::Publish(const std::string& exchange, const std::string& key,
                                 bool mandatory, bool immediate, const Publishing& message) {
  return io_->Run([&](Session& session) {
    return session.Publish(ref_, exchange, key, mandatory, immediate, message);
  });
}

PublishedBatch ChannelImpl::PublishBatch(const std::string& exchange, const std::string& key,
                                         bool mandatory, bool immediate,
                                         std::span<const Publishing> messages) {
  if (messages.empty()) return {};
  return io_->Run([&](Session& session) {
    return session.PublishBatch(ref_, exchange, key, mandatory, immediate, messages);
  });
}

base::Result<std::shared_ptr<base::Channel<Delivery>>> ChannelImpl::Consume(
    const std::string& queue, const std::string& consumer, bool auto_ack, bool exclusive,
    bool no_local, bool no_wait, const Table& args) {
  return io_->Run([&](Session& session) {
    return session.Consume(ref_, queue, consumer, auto_ack, exclusive, no_local, no_wait, args);
  });
}

base::Error ChannelImpl::Cancel(const std::string& consumer, bool no_wait) {
  return io_->Run([&](Session& session) { return session.Cancel(ref_, consumer, no_wait); });
}

base::Error ChannelImpl::Ack(std::uint64_t delivery_tag, bool multiple) {
  return io_->Run([&](Session& session) { return session.Ack(ref_, delivery_tag, multiple); });
}

base::Error ChannelImpl::Reject(std::uint64_t delivery_tag, bool requeue) {
  return io_->Run([&](Session& session) { return session.Reject(ref_, delivery_tag, requeue); });
}

base::Error ChannelImpl::Close() {
  return io_->Run([&](Session& session) { return session.CloseChannel(ref_); });
}

}  // namespace lib::amqp
