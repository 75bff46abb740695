#pragma once

// The wait between the attempts of every retry loop: one second at first, then rising along a
// sigmoid curve to a maximum (plus one second), where it stays. It never gives up by itself; only
// the end of the caller's context ends a wait early.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "lib/log/level_logger.h"

namespace tools {

// What a back-off announces its waits through.
class Logger : public lib::log::LevelLogger {
 public:
  using LevelLogger::InfofWithCtx;
};

// Writes to the process-wide standard logger at info level.
std::shared_ptr<Logger> defaultLogger();

class Backoff {
 public:
  virtual ~Backoff() = default;
  // Waits for the next delay. Fails only when `ctx` ends first: its error wrapped with
  // "tools sigmoidBackoff BackoffRetry Done failed".
  [[nodiscard]] virtual base::Error BackoffRetry(const base::Context& ctx) = 0;
};

class sigmoidBackoff;
using BackoffOption = std::function<void(sigmoidBackoff&)>;

// Announces each wait through `logger` ("Retrying in 1s\n"); none: waits silently.
BackoffOption BackoffWithLogger(std::shared_ptr<Logger> logger);

// A fresh back-off (the delays start from the beginning) announcing through defaultLogger unless
// an option says otherwise. One retry loop uses it, from one task at a time.
std::unique_ptr<Backoff> NewBackoff(std::chrono::nanoseconds max_timeout,
                                    const std::vector<BackoffOption>& options = {});

// The delay of the wait that follows `attempts` earlier waits, in whole seconds:
// max / (1 + e^(-steepness (attempts - midpoint))) + 1, truncated.
std::chrono::seconds BackoffDelay(double attempts, double max_timeout_seconds,
                                  double steepness = 0.5, double midpoint = 15);

}  // namespace tools
