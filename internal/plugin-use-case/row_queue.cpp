#include "internal/plugin-use-case/row_queue.h"

#include <boost/json/monotonic_resource.hpp>
#include <utility>

namespace internal::plugin_use_case {

bool RowQueue::Send(const base::Context& ctx, Row row, std::size_t text_bytes) {
  filling_.push_back(std::move(row));
  filling_bytes_ += text_bytes;
  if (filling_bytes_ < kBatchBytes) return !ctx.Done();
  std::vector<Row> batch;
  batch.reserve(filling_.size());
  std::swap(batch, filling_);
  filling_bytes_ = 0;
  storage_ = {};
  FreeGivenBack();
  return batches_.Send(ctx, std::move(batch));
}

const boost::json::storage_ptr& RowQueue::Storage() {
  // The default storage (the heap) stands for none yet; an arena is always a shared one.
  if (!storage_.is_shared()) {
    storage_ = boost::json::make_shared_resource<boost::json::monotonic_resource>();
  }
  return storage_;
}

void RowQueue::Close(const base::Context& ctx) {
  if (!filling_.empty()) (void)batches_.Send(ctx, std::exchange(filling_, {}));
  batches_.Close();
}

void RowQueue::GiveBack(std::vector<Row> batch) {
  if (batch.empty()) return;
  std::lock_guard lock(spent_mu_);
  spent_.push_back(std::move(batch));
}

void RowQueue::FreeGivenBack() {
  std::vector<std::vector<Row>> spent;
  {
    std::lock_guard lock(spent_mu_);
    spent.swap(spent_);
  }
  // Outside the lock, on the producer's thread: rows are emptied for reuse or freed.
  for (std::vector<Row>& batch : spent) {
    for (Row& row : batch) {
      if (spare_.size() == kSpareRows) break;
      if (row.capacity() > kSpareRowValues) continue;
      row.clear();
      spare_.push_back(std::move(row));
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
  while (next_ == taken_.size()) {
    auto batch = batches_.Receive(ctx);
    if (!batch) return nullptr;
    GiveBack(std::exchange(taken_, std::move(*batch)));
    next_ = 0;
  }
  return &taken_[next_++];
}

}  // namespace internal::plugin_use_case
