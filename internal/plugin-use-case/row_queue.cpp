#include "internal/plugin-use-case/row_queue.h"

#include <utility>

namespace internal::plugin_use_case {

bool RowQueue::Send(const base::Context& ctx, Row row, std::size_t text_bytes) {
  filling_.rows.push_back(std::move(row));
  filling_bytes_ += text_bytes;
  if (filling_bytes_ < kBatchBytes) return !ctx.Done();
  Batch batch{.arena = std::move(filling_.arena), .rows = {}};
  batch.rows.reserve(filling_.rows.size());
  std::swap(batch.rows, filling_.rows);
  filling_bytes_ = 0;
  storage_ = {};
  FreeGivenBack();
  return batches_.Send(ctx, std::move(batch));
}

const boost::json::storage_ptr& RowQueue::Storage() {
  if (!filling_.arena) {
    filling_.arena = std::make_unique<boost::json::monotonic_resource>(kBatchBytes);
    storage_ = boost::json::storage_ptr(filling_.arena.get());
  }
  return storage_;
}

void RowQueue::Close(const base::Context& ctx) {
  if (!filling_.rows.empty()) (void)batches_.Send(ctx, std::exchange(filling_, {}));
  batches_.Close();
}

void RowQueue::GiveBack(Batch batch) {
  if (batch.rows.empty()) return;
  std::lock_guard lock(spent_mu_);
  spent_.push_back(std::move(batch));
}

void RowQueue::FreeGivenBack() {
  std::vector<Batch> spent;
  {
    std::lock_guard lock(spent_mu_);
    spent.swap(spent_);
  }
  // Outside the lock, on the producer's thread: written rows, emptied by the writer, are kept for
  // reuse; the rest go with their batch, before its arena.
  for (Batch& batch : spent) {
    for (Row& row : batch.rows) {
      if (spare_.size() < kSpareRows && row.capacity() <= kSpareRowValues) {
        spare_.push_back(std::move(row));
      }
    }
  }
}

Row RowQueue::NewRow() {
  if (spare_.empty()) return {};
  Row row = std::move(spare_.back());
  spare_.pop_back();
  return row;
}

const Row* RowQueue::Receive(const base::Context& ctx) {
  // The row handed out last is emptied here, where its values are still in cache, rather than
  // by the producer, the busier of the two tasks. Its values live in the arena, so nothing is
  // freed on this thread.
  if (next_ > 0) taken_.rows[next_ - 1].clear();
  while (next_ == taken_.rows.size()) {
    auto batch = batches_.Receive(ctx);
    if (!batch) return nullptr;
    GiveBack(std::exchange(taken_, std::move(*batch)));
    next_ = 0;
  }
  return &taken_.rows[next_++];
}

}  // namespace internal::plugin_use_case
