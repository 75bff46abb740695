#pragma once

// An AMQP 0-9-1 client over rabbitmq-c. rabbitmq-c is not thread-safe per connection, so one I/O
// thread per connection owns the socket: every channel operation is posted to it and waited for;
// it sends and checks heartbeats, reads every incoming frame (answers the broker's
// connection.close with close-ok and reports it at once), hands deliveries to the consumer's
// queue, and reports the end of the connection once to each close subscriber.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "base/channel.h"
#include "base/error.h"

namespace lib::amqp {

// A field value of an AMQP table. Incoming values of other kinds (arrays, nested tables, decimals)
// are left out; narrower integers arrive widened to int64.
using FieldValue = std::variant<bool, std::int32_t, std::int64_t, double, std::string>;
// An AMQP field table; keys in ascending byte order.
using Table = std::map<std::string, FieldValue>;

// A message and its properties as published; empty texts and zero numbers are not sent.
struct Publishing {
  Table Headers;
  std::string ContentType;
  std::string ContentEncoding;
  std::uint8_t DeliveryMode = 0;  // 0 or 1 transient, 2 persistent
  std::uint8_t Priority = 0;
  std::string CorrelationId;
  std::string ReplyTo;
  std::string Expiration;
  std::string MessageId;
  std::uint64_t Timestamp = 0;  // seconds since the epoch
  std::string Type;
  std::string UserId;
  std::string AppId;
  std::string Body;
};

class Channel;

// How far a batch of publishes got: the first `published` messages were handed to the socket; when
// `error` is set, the rest were not.
struct PublishedBatch {
  std::size_t published = 0;
  base::Error error;
};

// A message delivered to a consumer. Ack and Reject go through the channel it came from; a
// delivery that never came from a channel fails them with kDeliveryNotInitialized.
struct Delivery {
  std::string ConsumerTag;
  std::uint64_t DeliveryTag = 0;
  bool Redelivered = false;
  std::string Exchange;
  std::string RoutingKey;
  Publishing Message;  // properties and body

  base::Error Ack(bool multiple) const;
  base::Error Reject(bool requeue) const;

  std::weak_ptr<Channel> Acknowledger;
};

// A queue as the broker declared it (Name is the broker's when the declaration left it empty).
struct Queue {
  std::string Name;
  std::uint32_t Messages = 0;
  std::uint32_t Consumers = 0;
};

// Operations on a channel or connection that is no longer open.
extern const base::Error kClosed;  // "Exception (504) Reason: \"channel/connection is not open\""
extern const base::Error kDeliveryNotInitialized;  // "delivery not initialized"

// Errors the broker reports (a connection.close or channel.close) read
// "Exception (<code>) Reason: \"<reply text>\"".

// The settings of one dial. The URL is amqp://user:password@host:port/vhost (IPv6 hosts in
// brackets; percent escapes decoded; an empty or missing vhost selects "/"). The URL holds the
// password: it appears in no error text or log line.
struct DialOptions {
  std::string url;
  std::chrono::seconds heartbeat{10};
  // rabbitmq-c always sends "en_US" in connection.start-ok and has no way to send another, so
  // Dial refuses any other value rather than ignore it.
  std::string locale = "en_US";
  std::chrono::seconds connect_timeout{30};  // TCP connect and the AMQP handshake together
  std::chrono::seconds rpc_timeout{30};      // each synchronous method (declare, bind, …)
  std::uint32_t max_frame_size = 131072;
  std::uint32_t max_body_size = 64u << 20;  // a larger incoming message closes the connection
};

class Connection;

// One channel of a connection. Every operation runs on the connection's I/O thread and waits for
// its outcome; after the channel or its connection is closed they fail with kClosed (or the error
// the broker closed the channel with).
class Channel : public std::enable_shared_from_this<Channel> {
 public:
  virtual ~Channel() = default;

  virtual base::Error ExchangeDeclare(const std::string& name, const std::string& kind,
                                      bool durable, bool auto_delete, bool internal, bool no_wait,
                                      const Table& args) = 0;
  [[nodiscard]] virtual base::Result<Queue> QueueDeclare(const std::string& name, bool durable,
                                                         bool auto_delete, bool exclusive,
                                                         bool no_wait, const Table& args) = 0;
  virtual base::Error QueueBind(const std::string& name, const std::string& key,
                                const std::string& exchange, bool no_wait, const Table& args) = 0;
  virtual base::Error Qos(int prefetch_count, int prefetch_size, bool global) = 0;
  // Returns once the frames are handed to the socket; no broker confirmation is awaited.
  virtual base::Error Publish(const std::string& exchange, const std::string& key, bool mandatory,
                              bool immediate, const Publishing& message) = 0;
  // Publishes `messages` in order in one operation of the I/O thread, their frames written
  // together: one hand-over between threads for many messages.
  virtual PublishedBatch PublishBatch(const std::string& exchange, const std::string& key,
                                      bool mandatory, bool immediate,
                                      std::span<const Publishing> messages) = 0;
  // Deliveries arrive on the returned queue, in order; it is closed when the consumer is
  // cancelled (by Cancel or by the broker) or the channel or connection closes. Only the client
  // closes it: a consumer stops with Cancel. An empty `consumer` gets a tag chosen by the client
  // ("ctag-<n>", unique on the connection), which the deliveries carry. The client never waits
  // for a consumer: deliveries the queue has no room for wait in memory, and reading from the
  // broker pauses while consumers lag by more than max_body_size bytes (1 MiB at least); set a
  // prefetch (Qos) to bound what the broker sends ahead.
  [[nodiscard]] virtual base::Result<std::shared_ptr<base::Channel<Delivery>>> Consume(
      const std::string& queue, const std::string& consumer, bool auto_ack, bool exclusive,
      bool no_local, bool no_wait, const Table& args) = 0;
  virtual base::Error Cancel(const std::string& consumer, bool no_wait) = 0;
  virtual base::Error Ack(std::uint64_t delivery_tag, bool multiple) = 0;
  virtual base::Error Reject(std::uint64_t delivery_tag, bool requeue) = 0;
  // Closes the channel; its consumers' queues close.
  virtual base::Error Close() = 0;
  virtual bool IsClosed() const = 0;
};

// One broker connection and its I/O thread. Destroying it closes it (cleanly) and joins the
// thread.
class Connection {
 public:
  virtual ~Connection() = default;

  [[nodiscard]] virtual base::Result<std::shared_ptr<Channel>> OpenChannel() = 0;

  // Subscribes `queue` to the end of the connection, once: a broken connection (heartbeat
  // timeout, socket error, the broker's connection.close) sends its error, then the queue is
  // closed; a clean close (Close, destruction) closes the queue without a value. Subscribing after
  // the end reports that end at once. The send never waits: give the queue room for one.
  virtual void NotifyClose(std::shared_ptr<base::Channel<base::Error>> queue) = 0;
  // Subscribes `queue` to the broker's connection.blocked (true) and unblocked (false) notices;
  // closed when the connection ends. Sends never wait.
  virtual void NotifyBlocked(std::shared_ptr<base::Channel<bool>> queue) = 0;

  // Closes the connection cleanly (connection.close, waiting up to the rpc timeout for close-ok).
  // Closing a closed connection returns kClosed.
  virtual base::Error Close() = 0;
  virtual bool IsClosed() const = 0;
  // "host:port" of our end of the socket; empty once closed.
  virtual std::string LocalAddr() const = 0;
};

// Dials the broker and completes the AMQP handshake (heartbeat and locale as given). Errors name
// the host and port, never the credentials.
[[nodiscard]] base::Result<std::shared_ptr<Connection>> Dial(const DialOptions& options);

}  // namespace lib::amqp
