#pragma once

// The rabbitmq-c connection and everything that lives on it: channels, their consumers, message
// assembly and heartbeats. Used only on the connection's I/O thread, which calls the channel
// operations for their callers and Pump between them.

#include <amqp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "lib/amqp/amqp.h"
#include "lib/amqp/consumer_queue.h"
#include "lib/amqp/content_assembler.h"
#include "lib/amqp/subscribers.h"

namespace lib::amqp {

struct StateDeleter {
  void operator()(amqp_connection_state_t state) const { amqp_destroy_connection(state); }
};
// A rabbitmq-c connection; destroying it closes the socket.
using StatePtr = std::unique_ptr<std::remove_pointer_t<amqp_connection_state_t>, StateDeleter>;

// What a Channel object and the session share: the open flag, and the identity that tells this
// channel from a later one that reuses its number.
struct ChannelStatus {
  std::uint16_t id = 0;
  std::atomic<bool> closed{false};
};
using ChannelRef = std::shared_ptr<ChannelStatus>;

class Session {
 public:
  using Clock = std::chrono::steady_clock;

  // `state` is logged in; `subscribers` hears of the end and of flow control.
  Session(StatePtr state, std::uint32_t max_body_size, Subscribers& subscribers);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Ended() const { return ended_; }

  // Connection operations.
  base::Error OpenChannel(const ChannelRef& channel, const std::weak_ptr<Channel>& acknowledger);
  // Sends connection.close and waits for close-ok; the session has ended afterwards.
  base::Error Close();

  // Channel operations; each fails with kClosed once the channel or the session has ended.
  base::Error CloseChannel(const ChannelRef& channel);
  base::Error ExchangeDeclare(const ChannelRef& channel, const std::string& name,
                              const std::string& kind, bool durable, bool auto_delete,
                              bool internal, bool no_wait, const Table& args);
  [[nodiscard]] base::Result<Queue> QueueDeclare(const ChannelRef& channel, const std::string& name,
                                                 bool durable, bool auto_delete, bool exclusive,
                                                 bool no_wait, const Table& args);
  base::Error QueueBind(const ChannelRef& channel, const std::string& name, const std::string& key,
                        const std::string& exchange, bool no_wait, const Table& args);
  base::Error Qos(const ChannelRef& channel, int prefetch_count, int prefetch_size, bool global);
  base::Error Publish(const ChannelRef& channel, const std::string& exchange,
                      const std::string& key, bool mandatory, bool immediate,
                      const Publishing& message);
  PublishedBatch PublishBatch(const ChannelRef& channel, const std::string& exchange,
                              const std::string& key, bool mandatory, bool immediate,
                              std::span<const Publishing> messages);
  [[nodiscard]] base::Result<std::shared_ptr<base::Channel<Delivery>>> Consume(
      const ChannelRef& channel, const std::string& queue, const std::string& consumer,
      bool auto_ack, bool exclusive, bool no_local, bool no_wait, const Table& args);
  base::Error Cancel(const ChannelRef& channel, const std::string& consumer, bool no_wait);
  base::Error Ack(const ChannelRef& channel, std::uint64_t delivery_tag, bool multiple);
  base::Error Reject(const ChannelRef& channel, std::uint64_t delivery_tag, bool requeue);

  // For the I/O loop.
  int SocketFd() const;
  // Reading stops while consumers lag too far behind (their backlogs hold too many bytes).
  bool ReadingPaused() const;
  void OnSocketReadable() { last_received_ = Clock::now(); }
  // Handles what arrived, moves consumer backlogs on, sends heartbeats and checks the peer's.
  void Pump();
  // How long the loop may sleep in poll (-1: until woken).
  int PollTimeoutMs() const;
  // The end of the connection, once: channels and consumers close, subscribers hear `error`.
  void End(const base::Error& error);

 private:
  struct ChannelState {
    ChannelState(ChannelRef ref, std::weak_ptr<Channel> ack, std::uint32_t max_body_size)
        : ref(std::move(ref)), acknowledger(std::move(ack)), content(max_body_size) {}
    ChannelRef ref;
    std::weak_ptr<Channel> acknowledger;
    ContentAssembler content;
    std::map<std::string, ConsumerQueue> consumers;
  };

  // session_methods.cpp
  ChannelState* Find(const ChannelRef& channel);
  // Sends `request`; unless `reply_id` is 0, waits for that reply and returns its decoded body,
  // valid until the channel's buffers are released.
  [[nodiscard]] base::Result<void*> Call(std::uint16_t channel, amqp_method_number_t request_id,
                                         void* request, amqp_method_number_t reply_id);
  base::Error CheckReply(std::uint16_t channel, const amqp_rpc_reply_t& reply);
  base::Error CheckStatus(int status);
  // Writes all of `bytes` to the socket; returns how much went out before a failure.
  std::size_t SendWhole(std::string_view bytes);
  void DropChannel(std::uint16_t channel);

  // session_frames.cpp
  void ReadFrames();
  void OnFrame(const amqp_frame_t& frame);
  void OnConnectionMethod(const amqp_method_t& method);
  void OnChannelMethod(ChannelState& channel, const amqp_method_t& method);
  void OnContent(ChannelState& channel, const amqp_frame_t& frame);
  // The broker closed the channel or the connection: answer close-ok and let go of it.
  void OnBrokerChannelClose(std::uint16_t channel);
  void OnBrokerConnectionClose(const amqp_connection_close_t& close);

  // session.cpp
  void FlushConsumers();
  void KeepHeartbeat();
  std::size_t BacklogBytes() const;

  StatePtr state_;
  const std::uint32_t max_body_size_;
  Subscribers& subscribers_;
  const std::chrono::seconds heartbeat_;
  const std::uint16_t channel_max_;
  bool ended_ = false;
  std::map<std::uint16_t, ChannelState> channels_;
  std::uint16_t last_channel_ = 0;
  std::uint64_t last_consumer_ = 0;
  Clock::time_point last_received_;
  Clock::time_point next_heartbeat_;
  bool consumers_lagging_ = false;
};

}  // namespace lib::amqp
