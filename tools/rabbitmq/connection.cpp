#include "tools/rabbitmq/connection.h"

#include <fmt/core.h>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "lib/log/level_logger.h"
#include "tools/backoff.h"

namespace tools::rabbitmq {
namespace {

using lib::log::Level;

constexpr std::chrono::seconds kReconnectCeiling{15};

}  // namespace

ConnectionOption ConnectionWithLogger(LoggerConfig config) {
  return [config = std::move(config)](Connection& connection) { connection.set_loggerCfg(config); };
}

Connection::Connection(std::shared_ptr<lib::amqp::Connection> connection, ConnectionFactory factory,
                       const std::vector<ConnectionOption>& options)
    : connection_(std::move(connection)),
      connection_factory_(std::move(factory)),
      logger_cfg_{DefaultLogger(), {}} {
  if (!connection_.Load() || !connection_factory_) throw std::invalid_argument("is nil!");
  for (const ConnectionOption& apply : options) apply(*this);
  // The context has to be set before the thread starts, since the watcher reads it without a lock.
  std::tie(watcher_ctx_, stop_watcher_) = base::WithCancel(base::Context::Background());
  watcher_ = std::jthread([this] { watchReconnect(); });
}

Connection::~Connection() {
  stop_watcher_();
  // A dial under way is not interrupted: join waits for it, and the client it stores is then the
  // one loaded and closed below.
  watcher_.join();
  std::shared_ptr<lib::amqp::Connection> current = Current();
  if (!current->IsClosed()) (void)current->Close();
}

std::shared_ptr<Connection> NewConnection(std::shared_ptr<lib::amqp::Connection> connection,
                                          ConnectionFactory factory,
                                          const std::vector<ConnectionOption>& options) {
  return std::make_shared<Connection>(std::move(connection), std::move(factory), options);
}

LoggerConfig Connection::loggerCfg() const {
  std::lock_guard lock(logger_mu_);
  return logger_cfg_;
}

void Connection::set_loggerCfg(LoggerConfig config) {
  std::lock_guard lock(logger_mu_);
  logger_cfg_ = std::move(config);
}

std::shared_ptr<Logger> Connection::logger() const {
  std::lock_guard lock(logger_mu_);
  return logger_cfg_.Logger ? logger_cfg_.Logger : nopLogger();
}

NotifyQueue Connection::NotifyClose(NotifyQueue queue) {
  std::lock_guard lock(mu_);
  // Testing the flag under the lock that broadcast holds means that, when the final notice goes
  // out, a queue is either in the list being told or is closed here.
  if (closed_for_good_) {
    queue->Close();
  } else {
    notify_close_.push_back(queue);
  }
  return queue;
}

NotifyQueue Connection::NotifyReconnect(NotifyQueue queue) {
  std::lock_guard lock(mu_);
  notify_reconnect_.push_back(queue);
  return queue;
}

bool Connection::IsAlive() const { return !reconnecting_.load(); }

void Connection::Close(const base::Context& ctx) {
  try {
    bool idle = false;
    // The flag is already set after an earlier Close or during a re-dial, and either makes this
    // call do nothing. Once set here it is not cleared again, so IsAlive stays false.
    if (!reconnecting_.compare_exchange_strong(idle, true)) return;
    closed_.store(true);
    if (base::Error err = Current()->Close()) {
      logger()->ErrorfWithCtx(
          ctx, fmt::format("tools rabbitmq Connection Close Close failed: {}", err.Text()));
    }
  } catch (const std::exception& failure) {
    logger()->ErrorfWithCtx(
        ctx, fmt::format("tools rabbitmq Connection Close recover: {}", failure.what()));
  } catch (...) {
    logger()->ErrorfWithCtx(ctx, "tools rabbitmq Connection Close recover: unknown failure");
  }
}

base::Result<std::shared_ptr<lib::amqp::Channel>> Connection::Channel() {
  return Current()->OpenChannel();
}

bool Connection::IsClosed() const { return Current()->IsClosed(); }

std::string Connection::LocalAddr() const { return Current()->LocalAddr(); }

void Connection::NotifyBlocked(std::shared_ptr<base::Channel<bool>> queue) {
  // The queue is registered with this client alone; after a re-dial a subscriber has to register
  // again.
  Current()->NotifyBlocked(std::move(queue));
}

void Connection::watchReconnect() {
  for (;;) {
    LogAsync(Level::kInfo, "tools rabbitmq Connection watchReconnect start");
    // The client reports an end that came before this subscription at once.
    auto closed = std::make_shared<base::Channel<base::Error>>(1);
    Current()->NotifyClose(closed);
    std::optional<base::Error> reason = closed->Receive(watcher_ctx_);
    if (watcher_ctx_.Done()) return;  // this object is going away
    if (!reason || !*reason) {
      broadcastClose({});
      return;
    }
    LogAsync(Level::kWarning,
             fmt::format("tools rabbitmq Connection watchReconnect NotifyClose failed: {}",
                         reason->Text()));
    base::Error err = attemptReconnect();
    if (watcher_ctx_.Done()) return;
    if (closed_.load()) {
      // Close took the flag before the re-dial could: nothing was dialled, and nothing will be.
      broadcastClose({});
      return;
    }
    if (err) {
      LogAsync(Level::kError,
               fmt::format("tools rabbitmq Connection attemptReconnect failed: {}", err.Text()));
      broadcastReconnect(err);
      return;
    }
    LogAsync(Level::kInfo, "tools rabbitmq Connection attemptReconnect reconnected successfully");
    broadcastReconnect({});
  }
}

base::Error Connection::attemptReconnect() {
  // The back-off's announcements go through the log worker as well: the back-off joins its
  // previous announcement at its next wait, and the watcher must not wait for a line that is being
  // shipped over the connection it is restoring. Its context is the watcher's.
  std::unique_ptr<Backoff> backoff = NewBackoff(
      kReconnectCeiling, {BackoffWithLogger(lib::log::NewLevelLogger<tools::Logger>(
                             [this](const base::Context&, Level level, std::string_view message) {
                               LogAsync(level, std::string(message));
                             }))});
  bool idle = false;
  if (!reconnecting_.compare_exchange_strong(idle, true)) return {};
  for (;;) {
    if (base::Error err = backoff->BackoffRetry(watcher_ctx_)) {
      return base::Wrap(err, "tools rabbitmq Connection attemptReconnect BackoffRetry failed");
    }
    base::Result<std::shared_ptr<lib::amqp::Connection>> dialled = connection_factory_();
    if (dialled) {
      connection_.Store(std::move(*dialled));
      reconnecting_.store(false);
      return {};
    }
    LogAsync(Level::kInfo,
             fmt::format("tools rabbitmq Connection attemptReconnect connectionFactory failed: {}",
                         dialled.error().Text()));
  }
}

void Connection::broadcastClose(const base::Error& error) {
  broadcast(&Connection::notify_close_, "tools rabbitmq Connection broadcastClose", error);
}

void Connection::broadcastReconnect(const base::Error& error) {
  broadcast(&Connection::notify_reconnect_, "tools rabbitmq Connection broadcastReconnect", error);
}

void Connection::broadcast(std::vector<NotifyQueue> Connection::*list, std::string_view line,
                           const base::Error& error) {
  std::lock_guard lock(mu_);
  std::vector<NotifyQueue> taken = std::move(this->*list);
  // A close notice is the watcher's last: the connection stays closed.
  if (list == &Connection::notify_close_) closed_for_good_ = true;
  notify_close_.clear();
  notify_reconnect_.clear();
  LogAsync(Level::kInfo, std::string(line));
  for (const NotifyQueue& queue : taken) {
    (void)queue->TrySend(error);
    queue->Close();
  }
}

void Connection::LogAsync(Level level, std::string message) {
  log_worker_.Post([logger = logger(), ctx = watcher_ctx_, level, message = std::move(message)] {
    logger->Log(ctx, level, message);
  });
}

}  // namespace tools::rabbitmq
