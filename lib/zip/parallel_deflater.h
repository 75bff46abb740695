#pragma once

// The data sink of one zip entry, deflated in independent blocks on a pool so that one entry
// uses several cores. Each block is primed with the 32 KiB of input before it as the deflate
// dictionary and ends on a byte boundary (a sync flush; the last block ends the stream), so the
// compressed blocks joined in input order are one raw-deflate stream; each block's CRC-32 is
// computed beside its deflate and joined with the others'. The compressed size grows a little
// against one stream: the flush marks and the fresh code tables of each block.
//
// The blocks handed out at once are bounded (BlocksInFlight: one more than the pool's threads,
// at most kMostBlocksInFlight); each holds its input, the dictionary, its output and a deflate
// state, about 2 * block_size + 300 KiB. When every block is out, the writer's thread waits for
// the oldest, deflating it itself if no pool thread has taken it yet. Pool work never waits for
// the writer. Compressed bytes reach `out` in input order, always on the writer's thread, when
// their block is done: a failure of `out` (or of zlib) comes back from a later Write and from
// Finish, and nothing is written after it. Destroying the deflater drops the blocks no thread has
// taken and waits for the others.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/work_pool.h"
#include "lib/zip/entry_deflater.h"

namespace lib::zip {

// Where an entry is deflated in blocks, and their size.
struct Parallel {
  static constexpr std::size_t kDefaultBlockSize = 256 * 1024;

  base::WorkPool& pool;
  std::size_t block_size = kDefaultBlockSize;  // of input; 1 to kMostBlockSize
};

class ParallelDeflater final : public EntryDeflater {
 public:
  static constexpr std::size_t kMostBlocksInFlight = 8;
  static constexpr std::size_t kMostBlockSize = 64 << 20;

  // Deflates at `level` (1 to 9) into `out`, which must outlive the deflater, as must the pool.
  ParallelDeflater(base::Writer& out, int level, const Parallel& parallel);
  ~ParallelDeflater() override;
  ParallelDeflater(const ParallelDeflater&) = delete;
  ParallelDeflater& operator=(const ParallelDeflater&) = delete;

  [[nodiscard]] base::Error Write(std::string_view data) override;
  // Hands over the last block and writes every block out. The deflater takes nothing after it.
  [[nodiscard]] base::Result<Deflated> Finish() override;

  // How many blocks are handed out at most with `pool`.
  static std::size_t BlocksInFlight(const base::WorkPool& pool);

 private:
  struct Block;

  // The block being filled, made ready first; null after a failure.
  Block* Filling();
  // Hands the filling block to the pool, then writes out the blocks that are done, and the
  // oldest one whatever its state when no block is left to fill.
  base::Error HandOver(bool last);
  // Writes the oldest block out once it is done, deflating here those no thread has taken.
  void WriteOldest();

  base::Writer& out_;
  const int level_;
  const std::size_t block_size_;
  base::WorkPool& pool_;
  std::string window_;  // the last 32 KiB of input handed over: the next block's dictionary
  Deflated totals_;     // of the blocks written out
  bool finished_ = false;
  base::Error failed_;  // the first failure of `out` or zlib
  // A ring: `in_flight_` blocks from `oldest_` on are handed out, the one after them fills.
  std::vector<std::unique_ptr<Block>> blocks_;
  std::size_t oldest_ = 0;
  std::size_t in_flight_ = 0;
};

}  // namespace lib::zip
