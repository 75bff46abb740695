#include "internal/plugin-use-case/plugin_use_case.h"

#include <exception>
#include <string>
#include <utility>

namespace internal::plugin_use_case {

LoadStream::LoadStream(const base::Context& ctx, Produce produce) {
  auto [task_ctx, cancel] = base::WithCancel(ctx);
  cancel_ = std::move(cancel);
  task_ = std::jthread(
      [this, task_ctx = task_ctx, produce = std::move(produce)] { produce(task_ctx, events_); });
}

LoadStream::~LoadStream() {
  cancel_();  // every hand-over gives way to it, so the task ends promptly
}

}  // namespace internal::plugin_use_case
