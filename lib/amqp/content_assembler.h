#pragma once

// Puts a message back together from its frames: basic.deliver, then a header frame, then body
// frames until the header's body size is reached.

#include <amqp.h>

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "lib/amqp/amqp.h"

namespace lib::amqp {

class ContentAssembler {
 public:
  explicit ContentAssembler(std::uint32_t max_body_size) : max_body_size_(max_body_size) {}

  // A basic.deliver starts a message for a consumer.
  void StartDelivery(const amqp_basic_deliver_t& deliver);
  // Content nobody takes (basic.return of an unroutable mandatory message) is read and dropped.
  void StartDiscarded();

  // Feed the header and body frames of the channel. The result holds the finished delivery once
  // its last byte arrived. Errors break the connection: a body over the limit, or frames out of
  // order.
  [[nodiscard]] base::Result<std::optional<Delivery>> OnHeader(const amqp_frame_t& frame);
  [[nodiscard]] base::Result<std::optional<Delivery>> OnBody(const amqp_frame_t& frame);

 private:
  enum class Stage { kIdle, kHeader, kBody };

  std::optional<Delivery> FinishIfComplete();

  const std::uint32_t max_body_size_;
  Stage stage_ = Stage::kIdle;
  bool discard_ = false;
  std::uint64_t body_size_ = 0;
  std::uint64_t received_ = 0;
  Delivery delivery_;
};

}  // namespace lib::amqp
