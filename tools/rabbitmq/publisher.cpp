/*
 * Sends messages through one channel slot that two sides share: a publish loads it anew for every
 * attempt, and the watcher thread replaces its channel after a reconnection. Two atomics link the
 * rest: publishes count their failures in `consecutiveErrors`, and the watcher sets `connClosed`
 * when it ends, which makes the next failed attempt the final one. The factory prepares the first
 * channel, then starts the watcher, then hands the publisher out; that order matters because
 * publishing dereferences whatever the slot holds.
 */
#include "tools/rabbitmq/publisher.h"

#include <fmt/core.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

#include "base/shared_slot.h"
#include "lib/trace/propagation.h"
#include "tools/backoff.h"
#include "tools/rabbitmq/middlewares/headers_carrier.h"
#include "tools/rabbitmq/notice.h"

namespace tools::rabbitmq {
namespace {

// Writes the trace context of `ctx` into `headers` with the process's propagator.
void injectTrace(const base::Context& ctx, lib::amqp::Table& headers) {
  middlewares::HeadersCarrier carrier(headers);
  lib::trace::GetTextMapPropagator()->Inject(ctx, carrier);
}

// The watcher thread captures a bare `this`, so both Close and the destructor join it before
// members go away.
class ChannelPublisher final : public Publisher {
 public:
  ChannelPublisher(std::shared_ptr<Connection> connection, ExchangeParams exchange,
                   PublisherSettings settings)
      : Conn(std::move(connection)),
        exchangeParams(std::move(exchange)),
        settings_(std::move(settings)),
        logger_(settings_.loggerCfg.Logger ? settings_.loggerCfg.Logger : nopLogger()) {
    std::tie(stop_ctx_, stop_) = base::WithCancel(base::Context::Background());
  }

  ~ChannelPublisher() override {
    stop_();
    // After Close the thread is already joined and this does nothing. Otherwise the join must come
    // before the slot is read, since a running watcher could still store a new channel.
    if (watcher_.joinable()) watcher_.join();
    // Without Close the channel would stay open on the connection until the connection ends.
    if (std::shared_ptr<lib::amqp::Channel> channel = ch.Load(); channel && !close_called_) {
      (void)channel->Close();
    }
  }

  // Opens a channel and declares on it before it becomes `ch`: a publish must never reach a
  // channel whose exchange is not declared yet (the broker would close the channel for it).
  base::Error prepareChannelAndTransport() {
    base::Result<std::shared_ptr<lib::amqp::Channel>> channel = newChannel();
    if (!channel) {
      return base::Wrap(channel.error(),
                        "tools rabbitmq Publisher prepareChannelAndTransport newChannel failed");
    }
    // On failure `ch` keeps what it held: null on the first call, the old channel after a
    // reconnection.
    if (base::Error err = declareAndBind(**channel, settings_.bindingKey)) {
      (void)(*channel)->Close();
      return base::Wrap(
          err, "tools rabbitmq Publisher prepareChannelAndTransport declareAndBind failed");
    }
    // Attempts that load the slot from now on use the new channel; one already running stays on
    // the channel it loaded.
    ch.Store(std::move(*channel));
    return {};
  }

  // Kept out of the constructor, so a publisher whose first preparation fails is destroyed without
  // ever having had a thread.
  void StartWatcher() {
    watcher_ = std::jthread([this] { watchReconnect(); });
  }

  // A batch of one, so that single messages share the retry, counting and logging rules of
  // PublishBatch.
  base::Error Publish(const base::Context& ctx, const std::string& key, bool mandatory,
                      bool immediate, lib::amqp::Publishing message) override {
    std::vector<lib::amqp::Publishing> one;
    one.push_back(std::move(message));
    return PublishBatch(ctx, key, mandatory, immediate, std::move(one)).error;
  }

  lib::amqp::PublishedBatch PublishBatch(const base::Context& ctx, const std::string& key,
                                         bool mandatory, bool immediate,
                                         std::vector<lib::amqp::Publishing> messages) override {
    // Done once, ahead of the loop, so a retry resends the headers written here.
    if (settings_.withTraceInjection) {
      for (lib::amqp::Publishing& message : messages) injectTrace(ctx, message.Headers);
    }
    // A fresh back-off per call: every publish starts again at the shortest wait.
    std::unique_ptr<Backoff> backoff =
        NewBackoff(settings_.maxTimeout, {BackoffWithLogger(logger_)});
    // A view into `messages`, which this call owns; dropping what was sent copies nothing.
    std::span<const lib::amqp::Publishing> rest(messages);
    lib::amqp::PublishedBatch outcome;
    for (;;) {
      // Read anew for every attempt: the watcher may have reopened the channel meanwhile.
      lib::amqp::PublishedBatch attempt =
          ch.Load()->PublishBatch(exchangeParams.Name, key, mandatory, immediate, rest);
      // Say three messages are given and the first attempt sends two, then fails: `published`
      // becomes 2, `rest` shrinks to the third message, and the retry sends that one alone.
      outcome.published += attempt.published;
      rest = rest.subspan(attempt.published);
      // Partial progress ends a run of failures. The reset precedes the increment below, so an
      // attempt that sent something and then failed leaves a lone caller's count at 1.
      if (attempt.published > 0) consecutiveErrors.store(0);
      for (std::size_t i = 0; i < attempt.published; ++i) {
        logger_->InfolnWithCtx(ctx, PublishLine(key));
      }
      if (!attempt.error) return outcome;
      logger_->WarninglnWithCtx(
          ctx, fmt::format("tools rabbitmq Publisher Publish failed: {}", attempt.error.Text()));
      consecutiveErrors.fetch_add(1);
      // Checked after a failure, not before the attempt, so even a publisher whose watcher has
      // ended tries once.
      if (!settings_.retryPublish || connClosed.load()) {
        outcome.error =
            base::Wrap(attempt.error, "tools rabbitmq Publisher Publish retryPublish failed");
        return outcome;
      }
      // When the wait itself fails, `outcome.published` still reports what earlier attempts sent.
      if (base::Error waited = backoff->BackoffRetry(ctx)) {
        outcome.error = base::Wrap(waited, "tools rabbitmq Publish BackoffRetry failed");
        return outcome;
      }
    }
  }

  // Ten failures in a row still give false and the eleventh gives true; one message sent turns it
  // back to false.
  bool Broken() const override { return consecutiveErrors.load() > 10; }

  base::Error Close() override {
    // The watcher goes first, or a reconnection could store a fresh channel after the old one was
    // closed. `close_called_` is set before the result is known, so the destructor does not close
    // again after a failed Close.
    stop_();
    if (watcher_.joinable()) watcher_.join();
    close_called_ = true;
    if (base::Error err = ch.Load()->Close()) {
      return base::Wrap(err, "rabbitmq Publisher Close Close failed");
    }
    return {};
  }

 private:
  [[nodiscard]] base::Result<std::shared_ptr<lib::amqp::Channel>> newChannel() {
    base::Result<std::shared_ptr<lib::amqp::Channel>> opened = Conn->Channel();
    if (!opened) {
      return base::Fail(
          base::Wrap(opened.error(), "tools rabbitmq Publisher newChannel Channel failed"));
    }
    return opened;
  }

  base::Error declareAndBind(lib::amqp::Channel& channel, const std::string& binding_key) {
    const ExchangeParams& e = exchangeParams;
    if (base::Error err = channel.ExchangeDeclare(e.Name, e.Kind, e.Durable, e.AutoDelete,
                                                  e.Internal, e.NoWait, e.Args)) {
      return base::Wrap(err, "tools rabbitmq Publisher declareAndBind ExchangeDeclare failed");
    }
    if (!settings_.declareQueue) return {};
    const QueueParams& q = settings_.queueParams;
    // An empty name makes the broker choose one at each declaration, so the queue can have another
    // name after a reconnection.
    base::Result<lib::amqp::Queue> queue =
        channel.QueueDeclare(q.Name, q.Durable, q.AutoDelete, q.Exclusive, q.NoWait, q.Args);
    if (!queue) {
      return base::Wrap(queue.error(),
                        "tools rabbitmq Publisher declareAndBind QueueDeclare failed");
    }
    // By the broker's name for it, so that a queue the broker named is bound too.
    if (base::Error err = channel.QueueBind(queue->Name, binding_key, e.Name, false, {})) {
      return base::Wrap(err, "tools rabbitmq Publisher declareAndBind QueueBind failed");
    }
    return {};
  }

  std::string PublishLine(const std::string& key) const {
    LogParams params{exchangeParams.Name, key};
    if (settings_.loggerCfg.Formatter) return settings_.loggerCfg.Formatter(params);
    // Doubled braces print as single ones: exchange "logs" and key "a.b" give "{logs a.b}".
    return fmt::format("{{{} {}}}", params.ExchangeName, params.Key);
  }

  // Reopens the channel after every reconnection until the connection ends, a reconnection fails,
  // or Close asks it to stop.
  void watchReconnect() {
    const base::Context log_ctx = base::Context::Background();
    for (;;) {
      // Each round registers a fresh pair of queues; WaitForNotice has joined both of its readers
      // by the time it returns.
      auto closed = Conn->NotifyClose(std::make_shared<base::Channel<base::Error>>(0));
      auto reconnected = Conn->NotifyReconnect(std::make_shared<base::Channel<base::Error>>(0));
      const Notice notice = WaitForNotice(stop_ctx_, closed, reconnected);
      // connClosed is set before the last line is logged: a logger that ships through this
      // publisher must get one attempt, not retries that nothing would end.
      if (notice.kind == Notice::Kind::kStop) break;
      // A close without an error is a clean end: nothing is logged, and retries stop.
      if (notice.kind == Notice::Kind::kClose) {
        connClosed.store(true);
        if (notice.error) {
          logger_->ErrorfWithCtx(
              log_ctx, fmt::format("tools rabbitmq Publisher watchReconnect NotifyClose failed: {}",
                                   notice.error.Text()));
        }
        return;
      }
      if (notice.error) {
        connClosed.store(true);
        logger_->ErrorfWithCtx(
            log_ctx,
            fmt::format("tools rabbitmq Publisher watchReconnect NotifyReconnect failed: {}",
                        notice.error.Text()));
        return;
      }
      // Channels do not outlive their connection, so a new one is opened and everything declared
      // again. Failure is final: the watcher ends and failed publishes are no longer retried.
      if (base::Error err = prepareChannelAndTransport()) {
        connClosed.store(true);
        logger_->ErrorfWithCtx(
            log_ctx,
            fmt::format(
                "tools rabbitmq Publisher watchReconnect prepareChannelAndTransport failed: {}",
                err.Text()));
        return;
      }
      logger_->InfofWithCtx(log_ctx,
                            "tools rabbitmq Publisher watchReconnect reconnected successfully");
    }
    // Reached when a stop was requested; a publish still retrying on another thread gives up at
    // its next failed attempt.
    connClosed.store(true);
  }

  const std::shared_ptr<Connection> Conn;
  base::SharedSlot<lib::amqp::Channel> ch{nullptr};
  // Shared by all callers of this publisher, so failures of concurrent publishes add up.
  std::atomic<std::uint32_t> consecutiveErrors{0};
  std::atomic<bool> connClosed{false};
  const ExchangeParams exchangeParams;
  const PublisherSettings settings_;
  const std::shared_ptr<Logger> logger_;
  bool close_called_ = false;  // by the owner, never concurrently with destruction
  base::Context stop_ctx_;
  base::CancelFn stop_;
  std::jthread watcher_;
};

}  // namespace

PublisherOption PublisherWithRetries() {
  return [](PublisherSettings& settings) { settings.retryPublish = true; };
}

PublisherOption PublisherWithLogger(LoggerConfig config) {
  // Copied out of the closure, not moved, so one option can be applied to several publishers.
  return [config = std::move(config)](PublisherSettings& settings) { settings.loggerCfg = config; };
}

PublisherOption PublisherWithTraceInjection() {
  return [](PublisherSettings& settings) { settings.withTraceInjection = true; };
}

PublisherOption PublisherWithQueue(QueueParams queue, std::string binding_key) {
  return [queue = std::move(queue),
          binding_key = std::move(binding_key)](PublisherSettings& settings) {
    // A flag of its own is needed because an empty queue name is a valid request.
    settings.declareQueue = true;
    settings.queueParams = queue;
    settings.bindingKey = binding_key;
  };
}

[[nodiscard]] base::Result<std::shared_ptr<Publisher>> NewPublisher(
    std::shared_ptr<Connection> connection, ExchangeParams exchange,
    const std::vector<PublisherOption>& options) {
  // A null connection is a caller's mistake and throws; broker failures come back in the Result.
  if (!connection) throw std::invalid_argument("is nil!");
  PublisherSettings settings;
  // Applied in order over the defaults, so of two options that set the same field the later one
  // wins.
  for (const PublisherOption& apply : options) apply(settings);
  auto publisher = std::make_shared<ChannelPublisher>(std::move(connection), std::move(exchange),
                                                      std::move(settings));
  if (base::Error err = publisher->prepareChannelAndTransport()) {
    return base::Fail(
        base::Wrap(err, "tools rabbitmq NewPublisher prepareChannelAndTransport failed"));
  }
  publisher->StartWatcher();
  return publisher;
}

}  // namespace tools::rabbitmq
