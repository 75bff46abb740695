#include "tools/rabbitmq/notice.h"

#include <optional>
#include <thread>

#include "base/channel.h"

namespace tools::rabbitmq {

Notice WaitForNotice(const base::Context& stop, const NotifyQueue& close,
                     const NotifyQueue& reconnect) {
  auto [waiting, stop_waiting] = base::WithCancel(stop);
  base::Channel<Notice> first(2);  // room for both readers: neither ever waits to hand over
  auto read = [&](const NotifyQueue& queue, Notice::Kind kind) {
    return std::jthread([&, queue, kind] {
      std::optional<base::Error> value = queue->Receive(waiting);
      if (waiting.Done()) return;  // the other queue delivered first, or `stop` ended
      (void)first.TrySend(Notice{kind, value.value_or(base::Error{})});
      stop_waiting();
    });
  };
  std::jthread close_reader = read(close, Notice::Kind::kClose);
  std::jthread reconnect_reader = read(reconnect, Notice::Kind::kReconnect);
  std::optional<Notice> notice = first.Receive(stop);
  stop_waiting();
  return notice.value_or(Notice{});
}

}  // namespace tools::rabbitmq
