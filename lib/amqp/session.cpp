#include "lib/amqp/session.h"

#include <algorithm>
#include <optional>

#include "lib/amqp/errors.h"

namespace lib::amqp {
namespace {

// Consumers that lag by more than this many body bytes (or one message over it) stop the reading.
constexpr std::size_t kMinBacklogLimit = 1 << 20;
// How soon a lagging consumer's backlog is offered again.
constexpr int kFlushRetryMs = 5;

}  // namespace

Session::Session(StatePtr state, std::uint32_t max_body_size, Subscribers& subscribers)
    : state_(std::move(state)),
      max_body_size_(max_body_size),
      subscribers_(subscribers),
      heartbeat_(amqp_get_heartbeat(state_.get())),
      channel_max_(
          static_cast<std::uint16_t>(std::clamp(amqp_get_channel_max(state_.get()), 1, 65535))),
      last_received_(Clock::now()),
      next_heartbeat_(last_received_ + heartbeat_ / 2) {}

int Session::SocketFd() const { return amqp_get_sockfd(state_.get()); }

std::size_t Session::BacklogBytes() const {
  std::size_t bytes = 0;
  for (const auto& [id, channel] : channels_) {
    for (const auto& [tag, consumer] : channel.consumers) bytes += consumer.BacklogBytes();
  }
  return bytes;
}

bool Session::ReadingPaused() const {
  return consumers_lagging_ &&
         BacklogBytes() > std::max<std::size_t>(kMinBacklogLimit, max_body_size_);
}

void Session::Pump() {
  if (ended_) return;
  if (!ReadingPaused()) ReadFrames();
  FlushConsumers();
  KeepHeartbeat();
}

void Session::FlushConsumers() {
  consumers_lagging_ = false;
  for (auto& [id, channel] : channels_) {
    for (auto it = channel.consumers.begin(); it != channel.consumers.end();) {
      if (!it->second.Flush()) consumers_lagging_ = true;
      it = it->second.Finished() ? channel.consumers.erase(it) : std::next(it);
    }
  }
}

void Session::KeepHeartbeat() {
  if (ended_ || heartbeat_.count() == 0) return;
  const Clock::time_point now = Clock::now();
  // While we do not read, silence from the peer tells nothing.
  if (ReadingPaused()) last_received_ = now;
  // rabbitmq-c notices the same silence when it reads; either way the report reads the same.
  if (now - last_received_ > 2 * heartbeat_) {
    End(LibraryError(AMQP_STATUS_HEARTBEAT_TIMEOUT));
    return;
  }
  if (now < next_heartbeat_) return;
  amqp_frame_t heartbeat{};
  heartbeat.frame_type = AMQP_FRAME_HEARTBEAT;
  heartbeat.channel = 0;
  if (base::Error error = CheckStatus(amqp_send_frame(state_.get(), &heartbeat))) return;
  next_heartbeat_ = now + heartbeat_ / 2;
}

int Session::PollTimeoutMs() const {
  if (ended_) return 0;
  const bool paused = ReadingPaused();
  if (!paused && (amqp_frames_enqueued(state_.get()) || amqp_data_in_buffer(state_.get()))) {
    return 0;
  }
  std::optional<Clock::duration> wait;
  const auto earliest = [&wait](Clock::duration d) { wait = wait ? std::min(*wait, d) : d; };
  if (heartbeat_.count() > 0) {
    const Clock::time_point now = Clock::now();
    earliest(next_heartbeat_ - now);
    earliest(last_received_ + 2 * heartbeat_ - now);
  }
  if (consumers_lagging_) earliest(std::chrono::milliseconds(kFlushRetryMs));
  if (!wait) return -1;
  // Round up so that the deadline has passed when poll returns.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wait).count() + 1;
  return static_cast<int>(std::clamp<std::int64_t>(ms, 0, 60'000));
}

void Session::End(const base::Error& error) {
  if (ended_) return;
  ended_ = true;
  for (auto& [id, channel] : channels_) {
    channel.ref->closed.store(true);
    for (auto& [tag, consumer] : channel.consumers) consumer.CloseNow();
  }
  channels_.clear();
  subscribers_.End(error);
}

}  // namespace lib::amqp
