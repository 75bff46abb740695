#pragma once

// The rows of one export on their way from the decoding task to the writer. They travel in
// batches of about kBatchBytes of row text, so that the two tasks meet once per batch instead of
// once per row: waking the other task cost more than decoding and writing a row together. Memory
// stays bounded by bytes rather than by a count of rows of any size: at most three batches exist
// at once (one being filled, one handed over, one being written), and a row larger than a batch
// travels alone.

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "base/channel.h"
#include "base/context.h"

namespace internal::plugin_use_case {

// One row: a value per column, in column order. Numbers are doubles.
using Row = std::vector<boost::json::value>;

class RowQueue {
 public:
  static constexpr std::size_t kBatchBytes = 64 * 1024;

  RowQueue() = default;
  RowQueue(const RowQueue&) = delete;
  RowQueue& operator=(const RowQueue&) = delete;

  // The producer's side (one task); `text_bytes` is the size of the row's text. False when `ctx`
  // ended or the queue is closed; the row is then dropped.
  bool Send(const base::Context& ctx, Row row, std::size_t text_bytes);
  // Hands over the rows still in the batch being filled, unless `ctx` has ended, and closes:
  // the writer sees the end of the rows after them.
  void Close(const base::Context& ctx);
  // An empty row for the producer to fill: one of the rows already written, with its room,
  // when there is one, so that a row costs no allocation.
  Row NewRow();
  // Where the producer builds the texts and containers of the rows of the batch being filled:
  // one arena per batch, freed whole with the batch. A row's values live no longer than it.
  const boost::json::storage_ptr& Storage();

  // The writer's side (one task). The next row, valid until the next call, which empties it;
  // null once the queue is closed and drained, or when `ctx` ends. The row stays in its batch,
  // so that the producer frees it with the batch.
  const Row* Receive(const base::Context& ctx);

 private:
  static constexpr std::size_t kCacheLine = 64;
  // Bounds on the written rows kept for reuse: how many, and the room of the largest.
  static constexpr std::size_t kSpareRows = 4096;
  static constexpr std::size_t kSpareRowValues = 256;

  // The rows of one hand-over and the arena of their texts and containers. The rows refer to
  // the arena without owning it (so values cost no reference counting and nothing to free one
  // by one): they are emptied before it goes.
  struct Batch {
    std::unique_ptr<boost::json::monotonic_resource> arena;  // first: it goes after the rows
    std::vector<Row> rows;
  };

  // Batches go back to be freed by the task that made them: memory freed on another thread
  // returns to its arena under that arena's lock, and the two tasks then fought over it more than
  // they worked.
  void GiveBack(Batch batch);
  void FreeGivenBack();

  base::Channel<Batch> batches_{1};
  std::mutex spent_mu_;
  std::vector<Batch> spent_;  // written batches, for the producer to free
  // Each task's own state on cache lines of its own: both touch theirs once per row, and
  // sharing a line made every row a cache miss on the other core.
  alignas(kCacheLine) Batch filling_;  // the producer's
  std::size_t filling_bytes_ = 0;
  boost::json::storage_ptr storage_;  // filling_'s arena, not owned; the heap before it has one
  std::vector<Row> spare_;            // written rows, emptied, for NewRow
  alignas(kCacheLine) Batch taken_;   // the writer's
  std::size_t next_ = 0;              // the next of `taken_` to hand out
};

}  // namespace internal::plugin_use_case
