/*
 * Runs serving cycles over a connection: each cycle subscribes to close and reconnect notices,
 * opens and binds one channel per worker, starts the workers and then sleeps until a notice. A
 * reconnection starts the next cycle; a close, a failure or Shutdown ends the loop. channels_mu_
 * guards the channel map and shutting_down_, workers_mu_ the worker list and its count; consumeAll
 * takes the second while holding the first, so no code may take them the other way round.
 * ListenAndServe blocks, so Shutdown is called from another thread.
 */
#include "tools/rabbitmq/server.h"

#include <fmt/core.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "tools/rabbitmq/delivery_context.h"

namespace tools::rabbitmq {

ServerOption ServerWithLogger(std::shared_ptr<Logger> logger) {
  return [logger = std::move(logger)](Server& server) {
    // Workers read logger_ without a lock, so it has to be set before serving starts, as the
    // constructor does with its options.
    server.set_logger(logger ? logger : nopLogger());
  };
}

Server::Server(std::shared_ptr<Connection> conn, std::shared_ptr<Router> router,
               const std::vector<ServerOption>& options)
    : conn_(std::move(conn)), router_(std::move(router)), logger_(DefaultLogger()) {
  std::tie(stop_ctx_, stop_) = base::WithCancel(base::Context::Background());
  for (const ServerOption& option : options) option(*this);
}

Server::~Server() {
  stop_();
  std::vector<std::unique_ptr<Worker>> workers;
  {
    std::lock_guard lock(workers_mu_);
    // Moved out because a worker takes workers_mu_ in its last step: joining with the lock held
    // would deadlock. stop_ comes first, so that a worker waiting in Receive wakes and the join
    // can end.
    workers.swap(workers_);
  }
  // Destroying them joins the threads.
}

base::Error Server::ListenAndServe(const base::Context& ctx) {
  for (;;) {
    joinEndedWorkers();
    // Subscribed before binding, so that a notice sent while the cycle is being set up is not
    // missed. The send into them never waits: each has room for its one notice.
    auto close_queue = conn_->NotifyClose(std::make_shared<base::Channel<base::Error>>(1));
    auto reconnect_queue = conn_->NotifyReconnect(std::make_shared<base::Channel<base::Error>>(1));
    logger_->InfolnWithCtx(ctx, "tools rabbitmq Server ListenAndServe started listening");

    // Every group is bound before any is consumed, so a binding failure starts no worker in this
    // cycle.
    for (const auto& group : router_->queuesGroups()) {
      if (base::Error err = bindGroup(*group)) {
        return base::Wrap(err, "tools rabbitmq Server ListenAndServe bindGroup failed");
      }
    }
    if (base::Error err = consumeAll(ctx)) {
      return base::Wrap(err, "tools rabbitmq Server ListenAndServe Consume failed");
    }

    const Notice notice = waitForNotice(close_queue, reconnect_queue);
    switch (notice.kind) {
      case NoticeKind::kClose:
        return base::Wrap(notice.error, "tools rabbitmq Server ListenAndServe NotifyClose failed");
      case NoticeKind::kShutdown:
        return {};
      case NoticeKind::kReconnect:
        if (notice.error) {
          return base::Wrap(notice.error,
                            "tools rabbitmq Server ListenAndServe NotifyReconnect failed");
        }
        {
          // The channels died with the old connection, and so did the delivery queues of the old
          // workers, which therefore end.
          std::lock_guard lock(channels_mu_);
          // bindGroup appends fresh channels: with two workers and the old entries kept, the list
          // would hold four after one reconnection, and consumeAll would start with the two dead
          // ones.
          router_group_channels_.clear();
        }
        break;
    }
  }
}

base::Error Server::bindGroup(const RouterGroup& group) {
  const ExchangeParams& exchange = group.exchangeParams();
  const QueueParams& queue = group.queueParams();
  const QualityOfService& qos = group.qos();
  // Each worker's channel repeats the same declarations and bindings, which AMQP treats as no
  // change when the settings agree. Three workers and two patterns make three channels and six
  // QueueBind calls.
  for (int i = 0; i < group.workers(); ++i) {
    auto channel = newChannel(group);
    if (!channel)
      return base::Wrap(channel.error(), "tools rabbitmq Server bindGroup newChannel failed");
    lib::amqp::Channel& ch = **channel;
    if (base::Error err =
            ch.ExchangeDeclare(exchange.Name, exchange.Kind, exchange.Durable, exchange.AutoDelete,
                               exchange.Internal, exchange.NoWait, exchange.Args)) {
      return base::Wrap(err, "tools rabbitmq Server bindGroup ExchangeDeclare failed");
    }
    auto declared = ch.QueueDeclare(queue.Name, queue.Durable, queue.AutoDelete, queue.Exclusive,
                                    queue.NoWait, queue.Args);
    if (!declared) {
      return base::Wrap(declared.error(), "tools rabbitmq Server bindGroup QueueDeclare failed");
    }
    // Set before consumeAll starts a consumer, because RabbitMQ applies this limit to consumers
    // started afterwards. With PrefetchCount 1 and three workers, the group can hold up to three
    // unacknowledged messages at once.
    if (base::Error err = ch.Qos(qos.PrefetchCount, qos.PrefetchSize, false)) {
      return base::Wrap(err, "tools rabbitmq Server bindGroup Qos failed");
    }
    for (const std::string& key : group.bindings()) {
      if (base::Error err = ch.QueueBind(declared->Name, key, exchange.Name, false, {})) {
        return base::Wrap(err, "tools rabbitmq Server bindGroup QueueBind failed");
      }
    }
  }
  return {};
}

base::Result<std::shared_ptr<lib::amqp::Channel>> Server::newChannel(const RouterGroup& group) {
  auto channel = conn_->Channel();
  if (!channel) {
    return base::Fail(
        base::Wrap(channel.error(), "tools rabbitmq Server newChannel Channel failed"));
  }
  std::lock_guard lock(channels_mu_);
  router_group_channels_[&group].push_back(*channel);
  return channel;
}

base::Error Server::consumeAll(const base::Context& ctx) {
  // Held across the consumes: once Shutdown has cancelled the consumers, no new one starts.
  std::lock_guard lock(channels_mu_);
  for (const auto& group : router_->queuesGroups()) {
    const auto channels = router_group_channels_.find(group.get());
    if (channels == router_group_channels_.end()) continue;
    const ConsumerParams& consumer = group->queueConsumerParams();
    for (const std::shared_ptr<lib::amqp::Channel>& channel : channels->second) {
      // Not an error: ListenAndServe goes on to waitForNotice, which ends at the latest when
      // Shutdown calls stop_.
      if (shutting_down_) return {};
      // The group's workers share one consumer name, which AMQP allows because a consumer tag is
      // local to its channel.
      auto deliveries =
          channel->Consume(group->queueParams().Name, consumer.ConsumerName, consumer.AutoAck,
                           false, false, false, consumer.ConsumerArgs);
      if (!deliveries) return deliveries.error();
      startWorker(ctx, std::move(*deliveries), channel, *group);
    }
  }
  return {};
}

void Server::startWorker(const base::Context& ctx,
                         std::shared_ptr<base::Channel<lib::amqp::Delivery>> deliveries,
                         std::shared_ptr<lib::amqp::Channel> channel, const RouterGroup& group) {
  // Held until the thread is stored: the new worker needs this lock to mark itself ended, so
  // joinEndedWorkers cannot find an ended entry whose thread is not yet assigned.
  std::lock_guard lock(workers_mu_);
  ++running_workers_;
  // On the heap, so self stays valid when workers_ grows or is partitioned.
  Worker& self = *workers_.emplace_back(std::make_unique<Worker>());
  self.thread =
      std::jthread([this, ctx, deliveries = std::move(deliveries), channel = std::move(channel),
                    &group, &self] { worker(ctx, deliveries, channel, group, self); });
}

void Server::worker(const base::Context& ctx,
                    const std::shared_ptr<base::Channel<lib::amqp::Delivery>>& deliveries,
                    const std::shared_ptr<lib::amqp::Channel>& channel, const RouterGroup& group,
                    Worker& self) {
  while (std::optional<lib::amqp::Delivery> delivery = deliveries->Receive(stop_ctx_)) {
    logger_->TracefWithCtx(
        ctx, fmt::format("tools rabbitmq Server worker: received message with routingKey {}",
                         delivery->RoutingKey));
    std::vector<ControllerFunc> chain = group.engine().Route(delivery->RoutingKey);
    // A delivery that matches nothing is left alone: the broker requeues it when the channel
    // closes.
    if (chain.empty()) continue;
    // Several patterns together can match more handlers than a chain can count.
    if (chain.size() > kMaxHandlersPerChain) {
      logger_->ErrorfWithCtx(
          ctx, fmt::format("tools rabbitmq Server worker: routingKey {} matched {} handlers, "
                           "more than {}; message left unacknowledged",
                           delivery->RoutingKey, chain.size(), kMaxHandlersPerChain));
      continue;
    }
    NewDeliveryContext(ctx, std::move(*delivery), channel, std::move(chain), logger_)->Next();
  }
  // Count and flag change under one lock: waitForWorkers reads the count, joinEndedWorkers the
  // flag.
  std::lock_guard lock(workers_mu_);
  --running_workers_;
  self.ended = true;
  workers_cv_.notify_all();
}

Server::Notice Server::waitForNotice(const NotifyQueue& close_queue,
                                     const NotifyQueue& reconnect_queue) {
  // A queue has no select: a short task waits for the close notice and ends this thread's wait
  // for the reconnect notice; Shutdown ends both through stop_ctx_.
  auto [wait_ctx, stop_wait] = base::WithCancel(stop_ctx_);
  std::optional<base::Error> close_notice;
  std::jthread close_watch([&, wait_ctx = wait_ctx, stop_wait = stop_wait] {
    std::optional<base::Error> error = close_queue->Receive(wait_ctx);
    // Closed without a value is a clean close.
    if (error || !wait_ctx.Done()) close_notice = error.value_or(base::Error{});
    stop_wait();
  });
  std::optional<base::Error> reconnect_notice = reconnect_queue->Receive(wait_ctx);
  const bool reconnected = reconnect_notice || !wait_ctx.Done();
  // Needed when the reconnect notice came first: close_watch would otherwise go on waiting and the
  // join would not return. After the join, close_notice can be read without a lock.
  stop_wait();
  close_watch.join();
  // A close wins when both notices arrived, so a closed connection is not bound again.
  if (close_notice) return {NoticeKind::kClose, *close_notice};
  if (reconnected) return {NoticeKind::kReconnect, reconnect_notice.value_or(base::Error{})};
  return {NoticeKind::kShutdown, {}};
}

base::Error Server::Shutdown(const base::Context& ctx) {
  {
    std::lock_guard lock(channels_mu_);
    shutting_down_ = true;
    for (const auto& [group, channels] : router_group_channels_) {
      for (const std::shared_ptr<lib::amqp::Channel>& channel : channels) {
        // A channel that never consumed, or died with its connection, has nothing to cancel.
        (void)channel->Cancel(group->queueConsumerParams().ConsumerName, false);
      }
    }
  }
  // Comes before closing the connection, so that running handlers can still acknowledge on their
  // channels.
  const bool finished = waitForWorkers(ctx);
  conn_->Close(ctx);
  stop_();
  if (!finished) return base::Error::New("tools rabbitmq Server Shutdown interrupted");
  return {};
}

bool Server::waitForWorkers(const base::Context& ctx) {
  // Subscribed before the lock is taken: an ended context runs the callback at once, here.
  base::Subscription wake = ctx.OnDone([this] {
    // Taking the lock keeps the wake-up from falling between the predicate's check and the sleep,
    // where it would be lost.
    std::lock_guard lock(workers_mu_);
    workers_cv_.notify_all();
  });
  std::unique_lock lock(workers_mu_);
  workers_cv_.wait(lock, [&] { return ctx.Done() || running_workers_ == 0; });
  return !ctx.Done();
}

void Server::joinEndedWorkers() {
  std::vector<std::unique_ptr<Worker>> ended;
  {
    std::lock_guard lock(workers_mu_);
    // Running workers go to the front and ended ones to the tail, which is moved out. A worker
    // still inside a handler from the last cycle stays listed for a later call or the destructor.
    const auto first_ended = std::partition(workers_.begin(), workers_.end(),
                                            [](const auto& worker) { return !worker->ended; });
    std::move(first_ended, workers_.end(), std::back_inserter(ended));
    workers_.erase(first_ended, workers_.end());
  }
  // Destroying them joins the threads, which are at their last step.
}

std::shared_ptr<Server> NewServer(std::shared_ptr<Connection> conn, std::shared_ptr<Router> router,
                                  const std::vector<ServerOption>& options) {
  return std::make_shared<Server>(std::move(conn), std::move(router), options);
}

}  // namespace tools::rabbitmq
