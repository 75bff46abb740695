#pragma once

// Serves a Router on a Connection: declares and binds every group's exchange and queue on
// channels of its own (one per worker), consumes with one worker task per channel, dispatches each
// delivery to the handler chain its routing key matches, rebinds after every reconnection and
// shuts down in order.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "base/error.h"
#include "lib/amqp/amqp.h"
#include "tools/rabbitmq/connection.h"
#include "tools/rabbitmq/logger.h"
#include "tools/rabbitmq/router.h"

namespace tools::rabbitmq {

class Server;
using ServerOption = std::function<void(Server&)>;

// Logs through `logger` instead of DefaultLogger; none: nopLogger.
ServerOption ServerWithLogger(std::shared_ptr<Logger> logger);

class Server {
 public:
  Server(std::shared_ptr<Connection> conn, std::shared_ptr<Router> router,
         const std::vector<ServerOption>& options = {});
  // Stops the workers and joins them. ListenAndServe must have returned.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until the connection is closed (empty error), a reconnection fails or a binding or
  // consume step fails (the wrapped error). `ctx` is the context handed to every delivery; it
  // does not stop serving: Shutdown does. Workers already started run on after an error until
  // their delivery queues close.
  base::Error ListenAndServe(const base::Context& ctx);

  // Cancels the consumers, waits for the workers to finish their deliveries and closes the
  // connection. Returns "tools rabbitmq Server Shutdown interrupted" when `ctx` ended before the
  // workers did (the connection is closed all the same).
  base::Error Shutdown(const base::Context& ctx);

  const std::shared_ptr<Connection>& Conn() const { return conn_; }
  void set_logger(std::shared_ptr<Logger> logger) { logger_ = std::move(logger); }

 private:
  struct Worker {
    std::jthread thread;
    bool ended = false;  // guarded by workers_mu_
  };
  enum class NoticeKind { kClose, kReconnect, kShutdown };
  struct Notice {
    NoticeKind kind;
    base::Error error;
  };

  base::Error bindGroup(const RouterGroup& group);
  [[nodiscard]] base::Result<std::shared_ptr<lib::amqp::Channel>> newChannel(
      const RouterGroup& group);
  base::Error consumeAll(const base::Context& ctx);
  void startWorker(const base::Context& ctx,
                   std::shared_ptr<base::Channel<lib::amqp::Delivery>> deliveries,
                   std::shared_ptr<lib::amqp::Channel> channel, const RouterGroup& group);
  void worker(const base::Context& ctx,
              const std::shared_ptr<base::Channel<lib::amqp::Delivery>>& deliveries,
              const std::shared_ptr<lib::amqp::Channel>& channel, const RouterGroup& group,
              Worker& self);
  Notice waitForNotice(const NotifyQueue& close_queue, const NotifyQueue& reconnect_queue);
  // False when `ctx` ended first.
  bool waitForWorkers(const base::Context& ctx);
  void joinEndedWorkers();

  std::shared_ptr<Connection> conn_;
  std::shared_ptr<Router> router_;
  std::shared_ptr<Logger> logger_;

  // Serialises the channel map between the serving task and Shutdown, and orders Shutdown's
  // consumer cancellation before any consume of a later serving cycle.
  std::mutex channels_mu_;
  std::map<const RouterGroup*, std::vector<std::shared_ptr<lib::amqp::Channel>>>
      router_group_channels_;
  bool shutting_down_ = false;

  std::mutex workers_mu_;
  std::condition_variable workers_cv_;
  int running_workers_ = 0;
  std::vector<std::unique_ptr<Worker>> workers_;

  // Ends when Shutdown has closed the connection, or when the server goes away: stops the
  // serving task's wait and the workers' receives.
  base::Context stop_ctx_;
  base::CancelFn stop_;
};

std::shared_ptr<Server> NewServer(std::shared_ptr<Connection> conn, std::shared_ptr<Router> router,
                                  const std::vector<ServerOption>& options = {});

}  // namespace tools::rabbitmq
