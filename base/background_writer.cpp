#include "base/background_writer.h"

#include <algorithm>
#include <utility>

namespace base {

BackgroundWriter::BackgroundWriter(Writer& out, WorkPool& pool) : out_(out), pool_(pool) {
  filling_.reserve(kBlockSize);
}

BackgroundWriter::~BackgroundWriter() { static_cast<void>(Close()); }

Error BackgroundWriter::Write(std::string_view data) {
  if (closed_) return Error::New("write after close");
  while (!data.empty()) {
    const std::size_t piece = std::min(data.size(), kBlockSize - filling_.size());
    filling_.append(data.substr(0, piece));
    data.remove_prefix(piece);
    if (filling_.size() < kBlockSize) break;
    if (Error err = HandOver()) return err;
  }
  return {};
}

Error BackgroundWriter::Close() {
  if (closed_) return failed_;
  closed_ = true;
  if (!filling_.empty()) static_cast<void>(HandOver());
  drain_.Wait();  // the last drain writes what is left, here if no pool thread has begun it
  std::lock_guard lock(mu_);
  return failed_;
}

Error BackgroundWriter::HandOver() {
  std::unique_lock lock(mu_);
  while (full_.size() >= kBlocksInFlight && !failed_) {
    // Full: the drain is handed out. Where no pool thread has begun it, the producer writes.
    lock.unlock();
    const bool ran_here = drain_.TryRun();
    lock.lock();
    if (!ran_here) {
      changed_.wait(lock, [this] { return full_.size() < kBlocksInFlight || failed_; });
    }
  }
  if (failed_) {
    filling_.clear();
    return failed_;
  }
  full_.push_back(std::move(filling_));
  if (spare_.empty()) {
    filling_ = std::string();
    filling_.reserve(kBlockSize);
  } else {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  }
  const bool start = !std::exchange(draining_, true);
  lock.unlock();
  if (start) drain_ = PoolTask(pool_, [this] { Drain(); });
  return {};
}

void BackgroundWriter::Drain() {
  std::unique_lock lock(mu_);
  while (!full_.empty()) {
    std::string block = std::move(full_.front());
    full_.pop_front();
    const bool write = !failed_;
    lock.unlock();
    changed_.notify_all();  // room for the producer while this block is written
    Error err = write ? out_.Write(block) : Error();
    block.clear();
    lock.lock();
    if (err) failed_ = std::move(err);
    spare_.push_back(std::move(block));
    changed_.notify_all();
  }
  draining_ = false;
}

}  // namespace base
