// What the I/O thread does with each incoming frame.

#include "lib/amqp/errors.h"
#include "lib/amqp/session.h"
#include "lib/amqp/table.h"

namespace lib::amqp {
namespace {

// Frames handled per Pump, so that posted operations are not held up by a stream of deliveries.
constexpr int kFramesPerPump = 256;

}  // namespace

void Session::ReadFrames() {
  for (int i = 0; i < kFramesPerPump && !ended_; ++i) {
    amqp_frame_t frame{};
    timeval immediately{0, 0};
    const int status = amqp_simple_wait_frame_noblock(state_.get(), &frame, &immediately);
    if (status == AMQP_STATUS_TIMEOUT) return;
    if (CheckStatus(status)) return;
    last_received_ = Clock::now();
    OnFrame(frame);
    if (!ended_) amqp_maybe_release_buffers_on_channel(state_.get(), frame.channel);
  }
}

void Session::OnFrame(const amqp_frame_t& frame) {
  if (frame.frame_type == AMQP_FRAME_METHOD && frame.channel == 0) {
    OnConnectionMethod(frame.payload.method);
    return;
  }
  auto it = channels_.find(frame.channel);
  // Frames of a channel we no longer know (closed by us meanwhile) are of no use.
  if (it == channels_.end()) return;
  switch (frame.frame_type) {
    case AMQP_FRAME_METHOD:
      OnChannelMethod(it->second, frame.payload.method);
      break;
    case AMQP_FRAME_HEADER:
    case AMQP_FRAME_BODY:
      OnContent(it->second, frame);
      break;
    default:
      break;  // heartbeats: their arrival is all that counts
  }
}

void Session::OnConnectionMethod(const amqp_method_t& method) {
  switch (method.id) {
    case AMQP_CONNECTION_CLOSE_METHOD:
      OnBrokerConnectionClose(*static_cast<const amqp_connection_close_t*>(method.decoded));
      break;
    case AMQP_CONNECTION_BLOCKED_METHOD:
      subscribers_.Blocked(true);
      break;
    case AMQP_CONNECTION_UNBLOCKED_METHOD:
      subscribers_.Blocked(false);
      break;
    default:
      break;
  }
}

void Session::OnBrokerConnectionClose(const amqp_connection_close_t& close) {
  const base::Error error = BrokerError(close.reply_code, TextOf(close.reply_text));
  // The broker keeps the socket open until it sees close-ok; the error is reported at once
  // either way.
  amqp_connection_close_ok_t close_ok{};
  (void)amqp_send_method(state_.get(), 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &close_ok);
  End(error);
}

void Session::OnBrokerChannelClose(std::uint16_t channel) {
  amqp_channel_close_ok_t close_ok{};
  if (CheckStatus(
          amqp_send_method(state_.get(), channel, AMQP_CHANNEL_CLOSE_OK_METHOD, &close_ok))) {
    return;
  }
  DropChannel(channel);
}

void Session::OnChannelMethod(ChannelState& channel, const amqp_method_t& method) {
  const std::uint16_t id = channel.ref->id;
  switch (method.id) {
    case AMQP_BASIC_DELIVER_METHOD:
      channel.content.StartDelivery(*static_cast<const amqp_basic_deliver_t*>(method.decoded));
      break;
    case AMQP_BASIC_RETURN_METHOD:
      channel.content.StartDiscarded();
      break;
    case AMQP_CHANNEL_CLOSE_METHOD:
      OnBrokerChannelClose(id);
      break;
    case AMQP_BASIC_CANCEL_METHOD: {
      // The broker cancelled the consumer (its queue was deleted, for one).
      const auto& cancel = *static_cast<const amqp_basic_cancel_t*>(method.decoded);
      if (auto it = channel.consumers.find(TextOf(cancel.consumer_tag));
          it != channel.consumers.end()) {
        it->second.CloseWhenDrained();
      }
      if (!cancel.nowait) {
        amqp_basic_cancel_ok_t cancel_ok{cancel.consumer_tag};
        (void)CheckStatus(
            amqp_send_method(state_.get(), id, AMQP_BASIC_CANCEL_OK_METHOD, &cancel_ok));
      }
      break;
    }
    case AMQP_CHANNEL_FLOW_METHOD: {
      amqp_channel_flow_ok_t flow_ok{
          static_cast<const amqp_channel_flow_t*>(method.decoded)->active};
      (void)CheckStatus(amqp_send_method(state_.get(), id, AMQP_CHANNEL_FLOW_OK_METHOD, &flow_ok));
      break;
    }
    default:
      break;
  }
}

void Session::OnContent(ChannelState& channel, const amqp_frame_t& frame) {
  auto finished = frame.frame_type == AMQP_FRAME_HEADER ? channel.content.OnHeader(frame)
                                                        : channel.content.OnBody(frame);
  if (!finished) {
    End(finished.error());
    return;
  }
  if (!finished->has_value()) return;
  Delivery& delivery = **finished;
  auto it = channel.consumers.find(delivery.ConsumerTag);
  // Not ours (a consumer cancelled meanwhile): left unacknowledged, the broker requeues it when
  // the channel closes.
  if (it == channel.consumers.end()) return;
  delivery.Acknowledger = channel.acknowledger;
  it->second.Push(std::move(delivery));
}

}  // namespace lib::amqp
