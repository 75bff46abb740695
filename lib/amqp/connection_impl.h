#pragma once

// A Connection over its I/O thread.

#include <memory>
#include <string>

#include "lib/amqp/amqp.h"
#include "lib/amqp/io_thread.h"

namespace lib::amqp {

class ConnectionImpl final : public Connection {
 public:
  ConnectionImpl(std::shared_ptr<IoThread> io, std::string local_addr)
      : io_(std::move(io)), local_addr_(std::move(local_addr)) {}
  // Channels may outlive the connection; they then fail with kClosed.
  ~ConnectionImpl() override { io_->Shutdown(); }

  [[nodiscard]] base::Result<std::shared_ptr<Channel>> OpenChannel() override;
  void NotifyClose(std::shared_ptr<base::Channel<base::Error>> queue) override {
    io_->subscribers().AddClose(std::move(queue));
  }
  void NotifyBlocked(std::shared_ptr<base::Channel<bool>> queue) override {
    io_->subscribers().AddBlocked(std::move(queue));
  }
  base::Error Close() override {
    return io_->Run([](Session& session) { return session.Close(); });
  }
  bool IsClosed() const override { return io_->subscribers().Ended(); }
  std::string LocalAddr() const override { return IsClosed() ? std::string() : local_addr_; }

 private:
  std::shared_ptr<IoThread> io_;
  const std::string local_addr_;
};

}  // namespace lib::amqp
