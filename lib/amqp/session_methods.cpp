// The channel and connection operations the I/O thread runs for their callers.

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string_view>
#include <vector>

#include "lib/amqp/errors.h"
#include "lib/amqp/properties.h"
#include "lib/amqp/publish_frames.h"
#include "lib/amqp/session.h"
#include "lib/amqp/table.h"

namespace lib::amqp {

// Matches the handle itself as well as its number, because numbers are reused: a stale handle with
// id 3 must not reach the newer channel 3. A null handle or an ended session gives nullptr too.
// The pointer leads into channels_, so after a failed Call, which may have dropped the channel, it
// must be looked up again.
Session::ChannelState* Session::Find(const ChannelRef& channel) {
  if (ended_ || !channel) return nullptr;
  auto it = channels_.find(channel->id);
  if (it == channels_.end() || it->second.ref != channel) return nullptr;
  return &it->second;
}

// Any status but OK ends the whole session, not just one channel, so after an error callers must
// not go on using channel state they looked up earlier.
base::Error Session::CheckStatus(int status) {
  if (status == AMQP_STATUS_OK) return {};
  // A failed write or read leaves the stream of frames in an unknown state: the connection is
  // over.
  base::Error error = LibraryError(status);
  End(error);
  return error;
}

// Sorts the outcome of an RPC by how much it costs. A channel.close from the broker takes down
// that channel alone and the session lives on; a connection.close, an unexpected method or a
// library failure ends the session.
base::Error Session::CheckReply(std::uint16_t channel, const amqp_rpc_reply_t& reply) {
  switch (reply.reply_type) {
    case AMQP_RESPONSE_NORMAL:
      // Replies read inside an RPC do not pass through ReadFrames, so the time of last receipt is
      // refreshed here as well.
      last_received_ = Clock::now();
      return {};
    case AMQP_RESPONSE_SERVER_EXCEPTION:
      last_received_ = Clock::now();
      if (reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
        const auto& close = *static_cast<const amqp_connection_close_t*>(reply.reply.decoded);
        base::Error error = BrokerError(close.reply_code, TextOf(close.reply_text));
        OnBrokerConnectionClose(close);
        return error;
      }
      if (reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
        const auto& close = *static_cast<const amqp_channel_close_t*>(reply.reply.decoded);
        // The error is built before the close is answered: reply_text points into the channel's
        // buffers, which DropChannel may release.
        base::Error error = BrokerError(close.reply_code, TextOf(close.reply_text));
        OnBrokerChannelClose(channel);
        return error;
      }
      return CheckStatus(AMQP_STATUS_WRONG_METHOD);
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
      return CheckStatus(reply.library_error);
    default:
      return CheckStatus(AMQP_STATUS_UNEXPECTED_STATE);
  }
}

// A successful call with reply_id 0 yields a null pointer, so callers that read the body must test
// it first. Waiting for a reply blocks the I/O thread; frames for other purposes that arrive
// meanwhile are queued by rabbitmq-c and reach OnFrame through a later ReadFrames.
base::Result<void*> Session::Call(std::uint16_t channel, amqp_method_number_t request_id,
                                  void* request, amqp_method_number_t reply_id) {
  if (reply_id == 0) {
    if (base::Error error =
            CheckStatus(amqp_send_method(state_.get(), channel, request_id, request))) {
      return base::Fail(error);
    }
    return nullptr;
  }
  // rabbitmq-c takes a list of acceptable replies that ends with 0.
  amqp_method_number_t replies[] = {reply_id, 0};
  const amqp_rpc_reply_t reply =
      amqp_simple_rpc(state_.get(), channel, request_id, replies, request);
  if (base::Error error = CheckReply(channel, reply)) return base::Fail(error);
  return reply.reply.decoded;
}

// Does nothing for an unknown number, which happens when the broker refuses a channel that
// OpenChannel has not recorded yet. The flag is set through the shared status, so the holder of
// the handle still sees it after the entry is erased. Consumers are closed with CloseNow here,
// unlike after a cancellation, where they may drain first.
void Session::DropChannel(std::uint16_t channel) {
  auto it = channels_.find(channel);
  if (it == channels_.end()) return;
  it->second.ref->closed.store(true);
  for (auto& [tag, consumer] : it->second.consumers) consumer.CloseNow();
  channels_.erase(it);
  amqp_maybe_release_buffers_on_channel(state_.get(), channel);
}

base::Error Session::OpenChannel(const ChannelRef& channel,
                                 const std::weak_ptr<Channel>& acknowledger) {
  if (ended_) return kClosed;
  if (channels_.size() >= channel_max_) {
    return base::Error::New(fmt::format("amqp: all {} channels are in use", channel_max_));
  }
  // The next free number after the last one given out, so that a number just closed is not
  // reused at once.
  std::uint16_t id = last_channel_;
  do {
    id = id >= channel_max_ ? 1 : id + 1;
  } while (channels_.contains(id));
  amqp_channel_open_t request{};
  if (auto reply = Call(id, AMQP_CHANNEL_OPEN_METHOD, &request, AMQP_CHANNEL_OPEN_OK_METHOD);
      !reply) {
    return reply.error();
  }
  amqp_maybe_release_buffers_on_channel(state_.get(), id);
  last_channel_ = id;
  channel->id = id;
  channels_.emplace(std::piecewise_construct, std::forward_as_tuple(id),
                    std::forward_as_tuple(channel, acknowledger, max_body_size_));
  return {};
}

// The session ends whatever the reply was. If CheckReply has already ended it with a failure, the
// subscribers keep that first error; after a clean close they get an empty one.
base::Error Session::Close() {
  if (ended_) return kClosed;
  base::Error error = CheckReply(0, amqp_connection_close(state_.get(), AMQP_REPLY_SUCCESS));
  End(error);
  return error;
}

base::Error Session::CloseChannel(const ChannelRef& channel) {
  if (Find(channel) == nullptr) return kClosed;
  amqp_channel_close_t request{};
  request.reply_code = AMQP_REPLY_SUCCESS;
  auto reply = Call(channel->id, AMQP_CHANNEL_CLOSE_METHOD, &request, AMQP_CHANNEL_CLOSE_OK_METHOD);
  // A failed Call may have dropped the channel already, for instance when the broker closed it
  // first, hence the second lookup. After close-ok the entry is still there and goes now.
  if (Find(channel) != nullptr) DropChannel(channel->id);
  return reply ? base::Error() : reply.error();
}

base::Error Session::ExchangeDeclare(const ChannelRef& channel, const std::string& name,
                                     const std::string& kind, bool durable, bool auto_delete,
                                     bool internal, bool no_wait, const Table& args) {
  if (Find(channel) == nullptr) return kClosed;
  // The request only points at the names and at these entries, so `arguments` has to live until
  // Call has sent it.
  const TableView arguments(args);
  amqp_exchange_declare_t request{};
  request.exchange = BytesOf(name);
  request.type = BytesOf(kind);
  request.durable = durable;
  request.auto_delete = auto_delete;
  request.internal = internal;
  request.nowait = no_wait;
  request.arguments = arguments.Get();
  // With no_wait the call succeeds as soon as the request is written. If the broker then refuses
  // it, the refusal arrives later as a channel.close and is handled in OnChannelMethod.
  auto reply = Call(channel->id, AMQP_EXCHANGE_DECLARE_METHOD, &request,
                    no_wait ? 0 : AMQP_EXCHANGE_DECLARE_OK_METHOD);
  amqp_maybe_release_buffers_on_channel(state_.get(), channel->id);
  return reply ? base::Error() : reply.error();
}

base::Result<Queue> Session::QueueDeclare(const ChannelRef& channel, const std::string& name,
                                          bool durable, bool auto_delete, bool exclusive,
                                          bool no_wait, const Table& args) {
  if (Find(channel) == nullptr) return base::Fail(kClosed);
  const TableView arguments(args);
  amqp_queue_declare_t request{};
  request.queue = BytesOf(name);
  request.durable = durable;
  request.exclusive = exclusive;
  request.auto_delete = auto_delete;
  request.nowait = no_wait;
  request.arguments = arguments.Get();
  auto reply = Call(channel->id, AMQP_QUEUE_DECLARE_METHOD, &request,
                    no_wait ? 0 : AMQP_QUEUE_DECLARE_OK_METHOD);
  if (!reply) return base::Fail(reply.error());
  // Without a reply the result just repeats the requested name and leaves the counts at their
  // defaults; a name chosen by the broker is known only from declare-ok.
  Queue queue{.Name = name};
  if (const auto* ok = static_cast<const amqp_queue_declare_ok_t*>(*reply)) {
    // TextOf copies the name, which must happen before the buffers that `ok` points into are
    // released below.
    queue = Queue{TextOf(ok->queue), ok->message_count, ok->consumer_count};
  }
  amqp_maybe_release_buffers_on_channel(state_.get(), channel->id);
  return queue;
}

// Queue, routing key and exchange are all strings, in that order, so the compiler will not notice
// a swapped pair.
base::Error Session::QueueBind(const ChannelRef& channel, const std::string& name,
                               const std::string& key, const std::string& exchange, bool no_wait,
                               const Table& args) {
  if (Find(channel) == nullptr) return kClosed;
  const TableView arguments(args);
  amqp_queue_bind_t request{};
  request.queue = BytesOf(name);
  request.exchange = BytesOf(exchange);
  request.routing_key = BytesOf(key);
  request.nowait = no_wait;
  request.arguments = arguments.Get();
  auto reply =
      Call(channel->id, AMQP_QUEUE_BIND_METHOD, &request, no_wait ? 0 : AMQP_QUEUE_BIND_OK_METHOD);
  amqp_maybe_release_buffers_on_channel(state_.get(), channel->id);
  return reply ? base::Error() : reply.error();
}

base::Error Session::Qos(const ChannelRef& channel, int prefetch_count, int prefetch_size,
                         bool global) {
  if (Find(channel) == nullptr) return kClosed;
  // The protocol carries the count in 16 bits. Without this check 70000 would be cut to 4464, and
  // 65536 to 0, which means no limit. The refusal happens before anything is sent, so the channel
  // stays usable.
  if (prefetch_count < 0 || prefetch_count > std::numeric_limits<std::uint16_t>::max() ||
      prefetch_size < 0) {
    return base::Error::New(fmt::format("amqp: prefetch count {} or size {} out of range",
                                        prefetch_count, prefetch_size));
  }
  amqp_basic_qos_t request{};
  request.prefetch_count = static_cast<std::uint16_t>(prefetch_count);
  request.prefetch_size = static_cast<std::uint32_t>(prefetch_size);
  request.global = global;
  auto reply = Call(channel->id, AMQP_BASIC_QOS_METHOD, &request, AMQP_BASIC_QOS_OK_METHOD);
  amqp_maybe_release_buffers_on_channel(state_.get(), channel->id);
  return reply ? base::Error() : reply.error();
}

// A batch of one; the count is dropped because the error alone tells whether the message went out.
base::Error Session::Publish(const ChannelRef& channel, const std::string& exchange,
                             const std::string& key, bool mandatory, bool immediate,
                             const Publishing& message) {
  return PublishBatch(channel, exchange, key, mandatory, immediate, {&message, 1}).error;
}

// `published` counts the messages whose frames were completely handed to the socket. It says
// nothing about the broker having accepted or routed them. An empty batch sends nothing and
// succeeds.
PublishedBatch Session::PublishBatch(const ChannelRef& channel, const std::string& exchange,
                                     const std::string& key, bool mandatory, bool immediate,
                                     std::span<const Publishing> messages) {
  if (Find(channel) == nullptr) return {.published = 0, .error = kClosed};
  amqp_basic_publish_t method{};
  method.exchange = BytesOf(exchange);
  method.routing_key = BytesOf(key);
  method.mandatory = mandatory;
  method.immediate = immediate;
  const auto frame_max = static_cast<std::size_t>(amqp_get_frame_max(state_.get()));
  // The frames of the whole batch leave in one write: rabbitmq-c writes each frame on its own, a
  // system call per frame. It keeps nothing unsent between calls, so frames written here join the
  // stream whole.
  std::string frames;
  // The offset in `frames` just past each encoded message, in ascending order, which the binary
  // search below relies on.
  std::vector<std::size_t> message_ends;
  base::Error encoding_error;
  for (const Publishing& message : messages) {
    const PropertiesView properties(message);
    encoding_error = AppendPublishFrames(frames, {.channel = channel->id,
                                                  .method = &method,
                                                  .properties = properties.Get(),
                                                  .body = BytesOf(message.Body),
                                                  .frame_max = frame_max});
    // A message that cannot be encoded stops the batch, but those before it are still sent and
    // counted, and the session stays open.
    if (encoding_error) break;
    message_ends.push_back(frames.size());
  }
  const std::size_t sent = SendWhole(frames);
  PublishedBatch outcome;
  // Counts the ends at or below `sent`. With ends 100, 250 and 400, sending 250 bytes gives 2,
  // while 249 gives 1 because the second message is cut short.
  outcome.published = static_cast<std::size_t>(
      std::upper_bound(message_ends.begin(), message_ends.end(), sent) - message_ends.begin());
  // A short write may have left half a frame on the stream, after which nothing can follow it, so
  // the session ends. This error takes precedence over an encoding error.
  if (sent < frames.size()) {
    outcome.error = LibraryError(AMQP_STATUS_SOCKET_ERROR);
    End(outcome.error);
  } else {
    outcome.error = encoding_error;
  }
  return outcome;
}

std::size_t Session::SendWhole(std::string_view bytes) {
  const int fd = SocketFd();
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE error instead of a SIGPIPE
    // that could kill the process. The call may take only part of the bytes; the loop carries on
    // from there.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    // The socket is non-blocking; like rabbitmq-c's own writes, wait for room without a limit.
    pollfd writable{fd, POLLOUT, 0};
    // While this waits, the I/O thread handles no deliveries and sends no heartbeats. A socket
    // error also wakes poll, and the next send then reports it.
    if (::poll(&writable, 1, -1) < 0 && errno != EINTR) break;
  }
  return sent;
}

base::Result<std::shared_ptr<base::Channel<Delivery>>> Session::Consume(
    const ChannelRef& channel, const std::string& queue, const std::string& consumer, bool auto_ack,
    bool exclusive, bool no_local, bool no_wait, const Table& args) {
  ChannelState* state = Find(channel);
  if (state == nullptr) return base::Fail(kClosed);
  // A tag of our own, so that deliveries find their queue even when no reply names it.
  const std::string tag = consumer.empty() ? fmt::format("ctag-{}", ++last_consumer_) : consumer;
  if (auto it = state->consumers.find(tag); it != state->consumers.end()) {
    // An unfinished queue keeps its tag, since deliveries are matched by tag alone and two queues
    // could not be told apart. A finished one makes way, so a cancelled tag can be used again.
    if (!it->second.Finished()) {
      return base::Fail(base::Error::New(fmt::format("amqp: consumer tag \"{}\" is in use", tag)));
    }
    state->consumers.erase(it);
  }
  const TableView arguments(args);
  amqp_basic_consume_t request{};
  request.queue = BytesOf(queue);
  request.consumer_tag = BytesOf(tag);
  request.no_local = no_local;
  request.no_ack = auto_ack;
  request.exclusive = exclusive;
  request.nowait = no_wait;
  request.arguments = arguments.Get();
  auto reply = Call(channel->id, AMQP_BASIC_CONSUME_METHOD, &request,
                    no_wait ? 0 : AMQP_BASIC_CONSUME_OK_METHOD);
  if (!reply) return base::Fail(reply.error());
  amqp_maybe_release_buffers_on_channel(state_.get(), channel->id);
  // `state` is still valid, as only a failed Call drops the channel. Registering the queue after
  // the reply loses nothing: deliveries are dispatched by ReadFrames on this same thread, so none
  // can be handled before this returns.
  return state->consumers[tag].Queue();
}

// A tag with no local queue is still sent to the broker, and the call succeeds if the broker
// agrees.
base::Error Session::Cancel(const ChannelRef& channel, const std::string& consumer, bool no_wait) {
  if (Find(channel) == nullptr) return kClosed;
  amqp_basic_cancel_t request{};
  request.consumer_tag = BytesOf(consumer);
  request.nowait = no_wait;
  auto reply = Call(channel->id, AMQP_BASIC_CANCEL_METHOD, &request,
                    no_wait ? 0 : AMQP_BASIC_CANCEL_OK_METHOD);
  if (!reply) return reply.error();
  amqp_maybe_release_buffers_on_channel(state_.get(), channel->id);
  // Deliveries that arrived before the cancellation still reach the consumer.
  if (ChannelState* state = Find(channel)) {
    if (auto it = state->consumers.find(consumer); it != state->consumers.end()) {
      it->second.CloseWhenDrained();
    }
  }
  return {};
}

// The protocol has no reply to an ack, so success means only that it was written. With `multiple`,
// tag 5 also settles every outstanding delivery before it on the channel.
base::Error Session::Ack(const ChannelRef& channel, std::uint64_t delivery_tag, bool multiple) {
  if (Find(channel) == nullptr) return kClosed;
  return CheckStatus(amqp_basic_ack(state_.get(), channel->id, delivery_tag, multiple));
}

// Settles a single delivery. Without `requeue` the broker discards it or passes it to a
// dead-letter exchange, if one is set up.
base::Error Session::Reject(const ChannelRef& channel, std::uint64_t delivery_tag, bool requeue) {
  if (Find(channel) == nullptr) return kClosed;
  return CheckStatus(amqp_basic_reject(state_.get(), channel->id, delivery_tag, requeue));
}

}  // namespace lib::amqp
