#pragma once

// Waiting for the first of a Connection's two notices. The connection offers each notice without
// waiting, so a queue without room only receives it while someone is blocked on it: both queues
// need a reader at the same time.

#include "base/context.h"
#include "base/error.h"
#include "tools/rabbitmq/connection.h"

namespace tools::rabbitmq {

struct Notice {
  enum class Kind { kStop, kClose, kReconnect };
  Kind kind = Kind::kStop;
  // The error the notice carried; empty when it carried none or its queue closed without a value.
  base::Error error;
};

// Reads `close` and `reconnect` at once and returns whichever delivers (a value or its closing)
// first; kStop when `stop` ends first.
Notice WaitForNotice(const base::Context& stop, const NotifyQueue& close,
                     const NotifyQueue& reconnect);

}  // namespace tools::rabbitmq
