#pragma once

// A Channel whose every operation runs on its connection's I/O thread.

#include <memory>

#include "lib/amqp/amqp.h"
#include "lib/amqp/io_thread.h"
#include "lib/amqp/session.h"

namespace lib::amqp {

class ChannelImpl final : public Channel {
 public:
  ChannelImpl(std::shared_ptr<IoThread> io, ChannelRef ref)
      : io_(std::move(io)), ref_(std::move(ref)) {}
  // A channel nobody holds any more is closed on the broker too (without waiting).
  ~ChannelImpl() override;

  base::Error ExchangeDeclare(const std::string& name, const std::string& kind, bool durable,
                              bool auto_delete, bool internal, bool no_wait,
                              const Table& args) override;
  [[nodiscard]] base::Result<Queue> QueueDeclare(const std::string& name, bool durable,
                                                 bool auto_delete, bool exclusive, bool no_wait,
                                                 const Table& args) override;
  base::Error QueueBind(const std::string& name, const std::string& key,
                        const std::string& exchange, bool no_wait, const Table& args) override;
  base::Error Qos(int prefetch_count, int prefetch_size, bool global) override;
  base::Error Publish(const std::string& exchange, const std::string& key, bool mandatory,
                      bool immediate, const Publishing& message) override;
  PublishedBatch PublishBatch(const std::string& exchange, const std::string& key, bool mandatory,
                              bool immediate, std::span<const Publishing> messages) override;
  [[nodiscard]] base::Result<std::shared_ptr<base::Channel<Delivery>>> Consume(
      const std::string& queue, const std::string& consumer, bool auto_ack, bool exclusive,
      bool no_local, bool no_wait, const Table& args) override;
  base::Error Cancel(const std::string& consumer, bool no_wait) override;
  base::Error Ack(std::uint64_t delivery_tag, bool multiple) override;
  base::Error Reject(std::uint64_t delivery_tag, bool requeue) override;
  base::Error Close() override;
  bool IsClosed() const override { return ref_->closed.load(); }

 private:
  std::shared_ptr<IoThread> io_;
  ChannelRef ref_;
};

}  // namespace lib::amqp
