/*
 * Spaces out retries with a wait that grows along a logistic curve. NewBackoff sets up the state
 * and applies the options; each BackoffRetry call then turns the attempt count into a delay,
 * announces it on a separate thread and blocks on the context. The count is never reset, so a new
 * retry sequence needs a new object.
 */
#include "tools/backoff.h"

#include <cmath>
#include <thread>
#include <utility>

#include "base/duration.h"

namespace tools {
class sigmoidBackoff final : public Backoff {
 public:
  sigmoidBackoff(double max_timeout, std::shared_ptr<Logger> logger)
      : maxTimeout(max_timeout), logger(std::move(logger)) {}

  base::Error BackoffRetry(const base::Context& ctx) override {
    const std::chrono::seconds delay = BackoffDelay(attempts, maxTimeout, c1, c2);
    // Counted before the wait, so a wait cut short by the context still lengthens the next one.
    attempts += 1;
    if (logger) {
      // Announced apart, so that a slow log destination never lengthens the wait. The previous
      // announcement finished long ago: it had a whole wait to do so.
      announcement_ = std::jthread([logger = logger, ctx, delay] {
        logger->InfofWithCtx(ctx, "Retrying in " + base::FormatDuration(delay) + "\n");
      });
    }
    if (ctx.WaitFor(delay)) {
      return base::Wrap(ctx.Err(), "tools sigmoidBackoff BackoffRetry Done failed");
    }
    return {};
  }

  double attempts = 0;
  double maxTimeout;
  double c1 = 0.5;
  double c2 = 15;
  std::shared_ptr<Logger> logger;

 private:
  std::jthread announcement_;  // joined by the next wait or by destruction
};

std::shared_ptr<Logger> defaultLogger() {
  return lib::log::NewLevelLogger<Logger>(lib::log::EmitToStandardLogger);
}

BackoffOption BackoffWithLogger(std::shared_ptr<Logger> logger) {
  // Copied, not moved, so the same option can be applied to several backoffs.
  return [logger = std::move(logger)](sigmoidBackoff& backoff) { backoff.logger = logger; };
}

std::unique_ptr<Backoff> NewBackoff(std::chrono::nanoseconds max_timeout,
                                    const std::vector<BackoffOption>& options) {
  auto backoff = std::make_unique<sigmoidBackoff>(
      std::chrono::duration<double>(max_timeout).count(), defaultLogger());
  // Applied in order over the default logger, so the last option wins; a null logger silences
  // announcements.
  for (const BackoffOption& apply : options) apply(*backoff);
  return backoff;
}

std::chrono::seconds BackoffDelay(double attempts, double max_timeout_seconds, double steepness,
                                  double midpoint) {
  // The added second keeps early waits from truncating to zero. With a maximum of 60, steepness
  // 0.5 and midpoint 15, attempt 0 gives 1 s, attempt 15 gives 31 s, and late attempts approach 61
  // s, above the maximum.
  const double seconds =
      max_timeout_seconds / (1 + std::exp(-steepness * (attempts - midpoint))) + 1;
  return std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

}  // namespace tools
