#include "tools/logging/hooks/rabbitmq_hook.h"

#include <fmt/format.h>
#include <unistd.h>

#include "base/fd.h"
#include "lib/log/entry.h"
#include "tools/logging/hooks/hooks.h"
#include "tools/logging/hooks/suppression.h"

namespace tools::logging::hooks {
namespace {

const base::Error kShippingStopped = base::Error::New("log shipping has stopped");

// A record the shipping task could not publish is reported like a failing hook.
void ReportFailure(const base::Error& err) {
  base::WriteAll(STDERR_FILENO, "Failed to fire hook: " + err.Text() + "\n");
}

base::Error PublishFailed(const base::Error& cause) {
  return base::Wrap(cause, "logs RabbitmqHook Fire Publish failed");
}

}  // namespace

RabbitmqHook::RabbitmqHook(std::shared_ptr<remote::logs_producer::LogsPublisher> publisher,
                           std::string key, std::size_t queue_capacity)
    : publisher_(std::move(publisher)), key_(std::move(key)), queue_(queue_capacity) {
  std::tie(ship_ctx_, cancel_shipping_) = base::WithCancel(base::Context::Background());
  shipper_ = std::jthread([this] { Ship(); });
}

RabbitmqHook::~RabbitmqHook() { Stop(std::chrono::nanoseconds::zero()); }

base::Error RabbitmqHook::Fire(lib::log::Entry& entry) {
  const std::optional<base::Context>& ctx = entry.Context();
  if (ctx && ShippingDisabled(*ctx)) return {};
  auto line = FormatRecord(entry);
  if (!line) return base::Wrap(line.error(), "logs RabbitmqHook Fire Format failed");
  // Records logged after their request ended are shipped all the same; only waiting for room
  // gives way to the record's context.
  if (queue_.TrySend(std::move(*line))) return {};
  const base::Context wait_ctx = ctx ? *ctx : base::Context::Background();
  if (queue_.Send(wait_ctx, std::move(*line))) return {};
  return PublishFailed(wait_ctx.Done() ? wait_ctx.Err() : kShippingStopped);
}

void RabbitmqHook::Ship() {
  // What the publisher logs while shipping a record must not be shipped in turn.
  const base::Context publish_ctx = WithShippingDisabled(ship_ctx_);
  std::size_t unshipped = 0;
  std::vector<lib::amqp::Publishing> batch;
  while (auto line = queue_.Receive(ship_ctx_)) {
    // Records come in bursts (a request logs several): lingering a moment lets the burst join
    // this batch, so that a busy service wakes this task and the connection's thread once per
    // batch rather than once per record.
    std::this_thread::sleep_for(kShippingLinger);
    // What piled up goes out together: one hand-over to the connection's thread for many
    // records, not one each.
    batch.clear();
    std::size_t bytes = line->size();
    batch.emplace_back().Body = std::move(*line);
    while (batch.size() < kShippingBatchRecords && bytes < kShippingBatchBytes) {
      std::optional<std::string> more = queue_.TryReceive();
      if (!more) break;
      bytes += more->size();
      batch.emplace_back().Body = std::move(*more);
    }
    const std::size_t count = batch.size();
    const lib::amqp::PublishedBatch outcome =
        publisher_->PublishBatch(publish_ctx, key_, false, false, std::move(batch));
    if (!outcome.error) continue;
    if (ship_ctx_.Done()) {
      unshipped += count - outcome.published;
      break;
    }
    // Reported once per record lost, as a failing hook would be.
    for (std::size_t i = outcome.published; i < count; ++i) {
      ReportFailure(PublishFailed(outcome.error));
    }
  }
  // Stop closed the queue before its limit ended the wait: what is still queued stays unshipped.
  while (queue_.Receive(base::Context::Background())) ++unshipped;
  std::lock_guard lock(done_mu_);
  unshipped_ = unshipped;
  done_ = true;
  done_cv_.notify_all();
}

std::size_t RabbitmqHook::Stop(std::chrono::nanoseconds limit) {
  std::lock_guard stop_lock(stop_mu_);
  if (!shipper_.joinable()) return 0;
  queue_.Close();
  {
    std::unique_lock lock(done_mu_);
    done_cv_.wait_for(lock, limit, [this] { return done_; });
  }
  cancel_shipping_();
  shipper_.join();
  (void)publisher_->Close();
  if (unshipped_ > 0) {
    base::WriteAll(STDERR_FILENO,
                   fmt::format("{} log records were not shipped to RabbitMQ\n", unshipped_));
  }
  return unshipped_;
}

}  // namespace tools::logging::hooks
