#include "lib/zip/parallel_deflater.h"

#include <fmt/core.h>
#include <zlib.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace lib::zip {
namespace {

// Raw deflate (negative window bits) with zlib's default window and memory level.
constexpr int kWindowBits = -15;
constexpr int kMemLevel = 8;
// How far back deflate looks: the input before a block that it may refer to.
constexpr std::size_t kWindowSize = std::size_t{1} << 15;
// deflateBound counts one stream ended at once; a sync flush adds an empty stored block.
constexpr std::size_t kFlushSlack = 16;

base::Error ZlibError(std::string_view call, int code, const z_stream& stream) {
  return base::Error::New(
      fmt::format("zlib {}: {}", call, stream.msg != nullptr ? stream.msg : zError(code)));
}

}  // namespace

// Until it is handed over a block is the writer's; then its work's, until the writer has seen
// the work end.
struct ParallelDeflater::Block {
  Block() = default;
  ~Block() {
    task.Reset();
    if (ready) deflateEnd(&stream);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // The work: the block's CRC-32 and its compressed bytes, ending on a byte boundary.
  void Deflate() noexcept {
    try {
      crc32 = static_cast<std::uint32_t>(
          crc32_z(0, reinterpret_cast<const Bytef*>(input.data()), input.size()));
      int rc = deflateReset(&stream);
      if (rc != Z_OK) {
        failed = ZlibError("deflateReset", rc, stream);
        return;
      }
      if (!dictionary.empty()) {
        rc = deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                                  static_cast<uInt>(dictionary.size()));
        if (rc != Z_OK) {
          failed = ZlibError("deflateSetDictionary", rc, stream);
          return;
        }
      }
      stream.next_in = reinterpret_cast<Bytef*>(input.data());
      stream.avail_in = static_cast<uInt>(input.size());
      const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
      output_size = 0;
      for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(output.data() + output_size);
        stream.avail_out = static_cast<uInt>(output.size() - output_size);
        rc = deflate(&stream, flush);
        output_size = output.size() - stream.avail_out;
        if (rc == Z_STREAM_END) return;
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
          failed = ZlibError("deflate", rc, stream);
          return;
        }
        // Room left after a sync flush: all of the input is out.
        if (!last && stream.avail_out != 0) return;
        output.resize(output.size() * 2);  // past the bound: not expected, but not wrong either
      }
    } catch (const std::exception& e) {
      failed = base::Error::New(fmt::format("deflating a block: {}", e.what()));
    }
  }

  std::string dictionary;  // the input before this block, at most a window of it
  std::string input;
  std::string output;
  std::size_t output_size = 0;
  std::uint32_t crc32 = 0;
  bool last = false;  // ends the stream
  base::Error failed;
  z_stream stream{};
  bool ready = false;  // `stream` is initialised
  base::PoolTask task;
};

ParallelDeflater::ParallelDeflater(base::Writer& out, int level, const Parallel& parallel)
    : out_(out),
      level_(level),
      block_size_(std::clamp<std::size_t>(parallel.block_size, 1, kMostBlockSize)),
      pool_(parallel.pool),
      blocks_(BlocksInFlight(parallel.pool)) {}

ParallelDeflater::~ParallelDeflater() = default;

std::size_t ParallelDeflater::BlocksInFlight(const base::WorkPool& pool) {
  return std::min(pool.Threads() + 1, kMostBlocksInFlight);
}

base::Error ParallelDeflater::Write(std::string_view data) {
  if (finished_) return base::Error::New("the entry's data has ended");
  while (!data.empty()) {
    Block* block = Filling();
    if (block == nullptr) return failed_;
    const std::size_t piece = std::min(data.size(), block_size_ - block->input.size());
    block->input.append(data.substr(0, piece));
    data.remove_prefix(piece);
    if (block->input.size() == block_size_) {
      if (base::Error err = HandOver(/*last=*/false)) return err;
    }
  }
  return failed_;
}

base::Result<Deflated> ParallelDeflater::Finish() {
  if (finished_) return base::Fail(base::Error::New("the entry's data has ended"));
  finished_ = true;
  if (Filling() != nullptr) static_cast<void>(HandOver(/*last=*/true));
  while (in_flight_ > 0) WriteOldest();
  if (failed_) return base::Fail(failed_);
  return totals_;
}

ParallelDeflater::Block* ParallelDeflater::Filling() {
  if (failed_) return nullptr;
  std::unique_ptr<Block>& block = blocks_[(oldest_ + in_flight_) % blocks_.size()];
  if (block) return block.get();
  block = std::make_unique<Block>();
  const int rc =
      deflateInit2(&block->stream, level_, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) {
    failed_ = ZlibError("deflateInit2", rc, block->stream);
    block.reset();
    return nullptr;
  }
  block->ready = true;
  block->input.reserve(block_size_);
  return block.get();
}

base::Error ParallelDeflater::HandOver(bool last) {
  Block& block = *blocks_[(oldest_ + in_flight_) % blocks_.size()];
  block.last = last;
  block.dictionary = window_;
  const std::string_view input = block.input;
  if (input.size() >= kWindowSize) {
    window_.assign(input.substr(input.size() - kWindowSize));
  } else {
    window_.append(input);
    if (window_.size() > kWindowSize) window_.erase(0, window_.size() - kWindowSize);
  }
  const std::size_t bound = deflateBound(&block.stream, input.size()) + kFlushSlack;
  if (block.output.size() < bound) block.output.resize(bound);
  block.task = base::PoolTask(pool_, [&block] { block.Deflate(); });
  ++in_flight_;
  // Blocks that are done go out at once, so that a failure of `out` is known early; when no
  // block is left to fill, the oldest goes out whatever it takes.
  while (in_flight_ > 0 && (in_flight_ == blocks_.size() || blocks_[oldest_]->task.Done())) {
    WriteOldest();
  }
  return failed_;
}

void ParallelDeflater::WriteOldest() {
  Block& block = *blocks_[oldest_];
  // Runs it here if no thread has taken it. Taking later blocks while the oldest runs elsewhere
  // was slower: no block was handed over while this thread deflated, and pool threads sat idle.
  block.task.Wait();
  base::Error deflate_failed = std::exchange(block.failed, base::Error());
  if (!failed_) failed_ = std::move(deflate_failed);
  if (!failed_) {
    failed_ = out_.Write(std::string_view(block.output.data(), block.output_size));
  }
  if (!failed_) {
    totals_.crc32 = static_cast<std::uint32_t>(
        crc32_combine(totals_.crc32, block.crc32, static_cast<z_off_t>(block.input.size())));
    totals_.compressed_size += block.output_size;
    totals_.uncompressed_size += block.input.size();
  }
  block.input.clear();
  oldest_ = (oldest_ + 1) % blocks_.size();
  --in_flight_;
}

}  // namespace lib::zip
