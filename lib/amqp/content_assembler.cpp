#include "lib/amqp/content_assembler.h"

#include <fmt/format.h>

#include <utility>

#include "lib/amqp/properties.h"
#include "lib/amqp/table.h"

namespace lib::amqp {
namespace {

base::Error OutOfOrder(std::string_view frame) {
  return base::Error::New(fmt::format("amqp: unexpected {} frame", frame));
}

}  // namespace

void ContentAssembler::StartDelivery(const amqp_basic_deliver_t& deliver) {
  delivery_ = Delivery{};
  delivery_.ConsumerTag = TextOf(deliver.consumer_tag);
  delivery_.DeliveryTag = deliver.delivery_tag;
  delivery_.Redelivered = deliver.redelivered != 0;
  delivery_.Exchange = TextOf(deliver.exchange);
  delivery_.RoutingKey = TextOf(deliver.routing_key);
  discard_ = false;
  stage_ = Stage::kHeader;
}

void ContentAssembler::StartDiscarded() {
  delivery_ = Delivery{};
  discard_ = true;
  stage_ = Stage::kHeader;
}

base::Result<std::optional<Delivery>> ContentAssembler::OnHeader(const amqp_frame_t& frame) {
  if (stage_ != Stage::kHeader) return base::Fail(OutOfOrder("content header"));
  body_size_ = frame.payload.properties.body_size;
  received_ = 0;
  if (body_size_ > max_body_size_) {
    return base::Fail(base::Error::New(
        fmt::format("amqp: incoming message body of {} bytes is over the limit of {} bytes",
                    body_size_, max_body_size_)));
  }
  if (!discard_) {
    CopyProperties(*static_cast<const amqp_basic_properties_t*>(frame.payload.properties.decoded),
                   delivery_.Message);
    delivery_.Message.Body.reserve(body_size_);
  }
  stage_ = Stage::kBody;
  return FinishIfComplete();
}

base::Result<std::optional<Delivery>> ContentAssembler::OnBody(const amqp_frame_t& frame) {
  const amqp_bytes_t& fragment = frame.payload.body_fragment;
  if (stage_ != Stage::kBody || fragment.len > body_size_ - received_) {
    return base::Fail(OutOfOrder("content body"));
  }
  received_ += fragment.len;
  if (!discard_)
    delivery_.Message.Body.append(static_cast<const char*>(fragment.bytes), fragment.len);
  return FinishIfComplete();
}

std::optional<Delivery> ContentAssembler::FinishIfComplete() {
  if (received_ < body_size_) return std::nullopt;
  stage_ = Stage::kIdle;
  if (discard_) return std::nullopt;
  return std::exchange(delivery_, Delivery{});
}

}  // namespace lib::amqp
