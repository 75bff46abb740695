#pragma once

// A broker connection that keeps itself alive: when the broker or the network drops it, a watcher
// re-dials with the sigmoid back-off (15 s ceiling) until a dial succeeds, then tells every
// reconnect subscriber so that it can reopen its channels. Users open channels on it and subscribe
// to its notices; they never dial themselves.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "base/error.h"
#include "base/shared_slot.h"
#include "lib/amqp/amqp.h"
#include "lib/log/level.h"
#include "tools/rabbitmq/log_worker.h"
#include "tools/rabbitmq/logger.h"

namespace tools::rabbitmq {

// A subscriber's queue. The connection only offers into it (never waiting) and closes it; an empty
// error, or a closed queue without a value, means success or a clean close.
using NotifyQueue = std::shared_ptr<base::Channel<base::Error>>;

// Dials again with the settings of the first dial.
using ConnectionFactory = std::function<base::Result<std::shared_ptr<lib::amqp::Connection>>()>;

class Connection;
using ConnectionOption = std::function<void(Connection&)>;

// Replaces the connection's logger configuration whole; an absent logger means nopLogger.
ConnectionOption ConnectionWithLogger(LoggerConfig config);

class Connection {
 public:
  // Starts the watcher. Neither fails nor dials.
  Connection(std::shared_ptr<lib::amqp::Connection> connection, ConnectionFactory factory,
             const std::vector<ConnectionOption>& options = {});
  // Ends the watcher and closes the current connection (if Close has not).
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Subscriptions are good for one notice: every broadcast empties both lists.
  NotifyQueue NotifyClose(NotifyQueue queue);
  NotifyQueue NotifyReconnect(NotifyQueue queue);

  // No re-dial in progress and Close not called.
  bool IsAlive() const;
  // Closes the current connection once; failures are logged, never returned.
  void Close(const base::Context& ctx);

  // Forwarded to the current connection: while re-dialling they act on the closed one and fail.
  [[nodiscard]] base::Result<std::shared_ptr<lib::amqp::Channel>> Channel();
  std::string ConnectionState() const { return {}; }  // plain TCP: no TLS state
  bool IsClosed() const;
  std::string LocalAddr() const;
  void NotifyBlocked(std::shared_ptr<base::Channel<bool>> queue);

  // A copy: an option may replace it while nothing runs yet, the watcher reads it later.
  LoggerConfig loggerCfg() const;
  void set_loggerCfg(LoggerConfig config);

 private:
  void watchReconnect();
  base::Error attemptReconnect();
  void broadcastClose(const base::Error& error);
  void broadcastReconnect(const base::Error& error);
  // Offers `error` to the queues of `list` (without waiting), closes them, and empties both lists.
  void broadcast(std::vector<NotifyQueue> Connection::*list, std::string_view line,
                 const base::Error& error);
  // Logs from the log worker, with the watcher's context: the system logger may ship the line
  // through this very connection, and the watcher must never wait for that.
  void LogAsync(lib::log::Level level, std::string message);
  std::shared_ptr<Logger> logger() const;
  std::shared_ptr<lib::amqp::Connection> Current() const { return connection_.Load(); }

  base::SharedSlot<lib::amqp::Connection> connection_;
  const ConnectionFactory connection_factory_;
  std::atomic<bool> reconnecting_{false};
  std::atomic<bool> closed_{false};  // Close took the flag
  std::mutex mu_;                    // guards the subscriber lists
  std::vector<NotifyQueue> notify_close_;
  // The clean close has been broadcast and the watcher is gone; guarded by mu_. A later close
  // subscriber is told at once, or it would wait for a notice that never comes.
  bool closed_for_good_ = false;
  std::vector<NotifyQueue> notify_reconnect_;
  mutable std::mutex logger_mu_;
  LoggerConfig logger_cfg_;
  // Ends only when this object goes away; ends the watcher's waits.
  base::Context watcher_ctx_;
  base::CancelFn stop_watcher_;
  LogWorker log_worker_;  // outlives the watcher and the back-off's announcements
  std::jthread watcher_;
};

// Builds a Connection on the heap (what the container keeps).
std::shared_ptr<Connection> NewConnection(std::shared_ptr<lib::amqp::Connection> connection,
                                          ConnectionFactory factory,
                                          const std::vector<ConnectionOption>& options = {});

}  // namespace tools::rabbitmq
