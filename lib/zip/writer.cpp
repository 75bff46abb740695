/*
 * Builds a zip archive strictly front to back on one output: for each entry a local header, the
 * deflated data and a data descriptor, then on Close the central directory and the end records.
 * Create picks the deflater and returns the sink for the entry's data, and the next Create,
 * EndEntry or Close finishes whichever entry is still open. Entry records gather in memory as
 * entries finish and are the sole source of the directory. A running byte offset links the two, so
 * all that reaches the output must be counted in it.
 */
#include "lib/zip/writer.h"

#include <fmt/core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/zip/deflater.h"
#include "lib/zip/parallel_deflater.h"
#include "lib/zip/records.h"

namespace lib::zip {
namespace {

// The headers store the name's length in 16 bits, so a longer name would have its length cut
// short.
constexpr std::size_t kMaxNameSize = 0xffff;
// The central directory goes out in pieces of about this size rather than held whole.
constexpr std::size_t kDirectoryChunk = 64 * 1024;

}  // namespace

// The archive's state; it is also the sink of the open entry, so that a write after Close or
// after a failure is refused instead of reaching a finished deflate stream.
class Writer::Impl final : public base::Writer {
 public:
  // The deflaters share `out` and write compressed bytes to it directly, past Emit; FinishEntry
  // adds those bytes to `offset_` afterwards.
  explicit Impl(base::Writer& out) : out_(out), serial_(out) {}

  // With `parallel`, the entry is deflated in blocks on its pool.
  [[nodiscard]] base::Result<base::Writer*> Create(std::string_view name, int level,
                                                   const Parallel* parallel) {
    // The argument checks come before FinishEntry and do not go through Failed: a refused name,
    // level or block size leaves the open entry open and the archive usable.
    if (base::Error err = Usable()) return base::Fail(err);
    if (name.size() > kMaxNameSize) {
      return base::Fail(base::Error::New(
          fmt::format("zip: entry name of {} bytes is longer than {}", name.size(), kMaxNameSize)));
    }
    if (level < 1 || level > 9) {
      return base::Fail(
          base::Error::New(fmt::format("zip: compression level {} is not within 1 to 9", level)));
    }
    if (parallel != nullptr &&
        (parallel->block_size == 0 || parallel->block_size > ParallelDeflater::kMostBlockSize)) {
      return base::Fail(
          base::Error::New(fmt::format("zip: block size {} is not within 1 to {}",
                                       parallel->block_size, ParallelDeflater::kMostBlockSize)));
    }
    if (base::Error err = FinishEntry()) return base::Fail(err);

    // Read after FinishEntry, so that `offset_` already includes the previous entry's data and
    // descriptor.
    EntryRecord entry{.name = std::string(name), .flags = EntryFlags(name), .offset = offset_};
    EntryDeflater* deflating = &serial_;
    if (parallel != nullptr) {
      parallel_ = std::make_unique<ParallelDeflater>(out_, level, *parallel);
      deflating = parallel_.get();
    } else if (base::Error err = serial_.Start(level)) {
      return base::Fail(Failed(err, fmt::format("zip: starting entry \"{}\"", name)));
    }
    std::string header;
    AppendLocalHeader(header, entry);
    if (base::Error err = Emit(header)) {
      return base::Fail(Failed(err, fmt::format("zip: writing the header of entry \"{}\"", name)));
    }
    // Recorded only once the header is out. From here until FinishEntry, `deflating_` is set and
    // entries_.back() is the open entry, which Write and FinishEntry rely on.
    entries_.push_back(std::move(entry));
    deflating_ = deflating;
    // The same object serves every entry, so a pointer kept from an earlier Create writes into
    // whichever entry is open now.
    return this;
  }

  base::Error Write(std::string_view data) override {
    if (base::Error err = Usable()) return err;
    if (deflating_ == nullptr) return base::Error::New("zip: no entry is open");
    if (base::Error err = deflating_->Write(data)) {
      return Failed(err, fmt::format("zip: writing entry \"{}\"", entries_.back().name));
    }
    return {};
  }

  base::Error EndEntry() {
    if (base::Error err = Usable()) return err;
    return FinishEntry();
  }

  base::Error Close() {
    if (base::Error err = Usable()) return err;
    if (base::Error err = FinishEntry()) return err;
    // Set before the directory is written, so no later call can add to the archive. If the
    // directory fails, Usable still reports that failure, because it looks at `failed_` first.
    closed_ = true;
    if (base::Error err = WriteDirectory()) {
      return Failed(err, "zip: writing the central directory");
    }
    entries_ = {};
    return {};
  }

 private:
  base::Error Usable() const {
    if (failed_) return failed_;
    if (closed_) return base::Error::New("zip: the archive is closed");
    return {};
  }

  // Keeps the first failure: every later call gives it back.
  base::Error Failed(base::Error cause, std::string_view message) {
    failed_ = base::Wrap(std::move(cause), message);
    return failed_;
  }

  base::Error Emit(std::string_view bytes) {
    if (base::Error err = out_.Write(bytes)) return err;
    offset_ += bytes.size();
    return {};
  }

  // Does nothing when no entry is open, so callers need not check first.
  base::Error FinishEntry() {
    if (deflating_ == nullptr) return {};
    EntryRecord& entry = entries_.back();
    // Cleared before the result is known, so a failed Finish leaves no entry open.
    base::Result<Deflated> deflated = std::exchange(deflating_, nullptr)->Finish();
    parallel_.reset();  // its blocks go with their entry, not with the archive
    if (!deflated) {
      return Failed(deflated.error(), fmt::format("zip: writing entry \"{}\"", entry.name));
    }
    entry.crc32 = deflated->crc32;
    entry.compressed_size = deflated->compressed_size;
    entry.uncompressed_size = deflated->uncompressed_size;
    // For example, a first entry with a 5-byte name and 100 compressed bytes takes 30 + 5 for the
    // header, 100 here and 16 for the descriptor, so the next entry starts at offset 151.
    offset_ += entry.compressed_size;
    std::string descriptor;
    AppendDataDescriptor(descriptor, entry);
    if (base::Error err = Emit(descriptor)) {
      return Failed(err, fmt::format("zip: ending entry \"{}\"", entry.name));
    }
    return {};
  }

  base::Error WriteDirectory() {
    const std::uint64_t start = offset_;
    std::string chunk;
    for (const EntryRecord& entry : entries_) {
      AppendCentralHeader(chunk, entry);
      if (chunk.size() >= kDirectoryChunk) {
        if (base::Error err = Emit(chunk)) return err;
        chunk.clear();
      }
    }
    // Bytes already emitted plus those still in `chunk`: with 65600 emitted and 400 pending,
    // 66000. It has to be computed before AppendEnd adds the end records to the same chunk, as
    // they are not part of the directory.
    const std::uint64_t size = offset_ - start + chunk.size();
    AppendEnd(chunk, entries_.size(), start, size);
    return Emit(chunk);
  }

  base::Writer& out_;
  Deflater serial_;  // kept from entry to entry: its deflate state is reused
  std::unique_ptr<ParallelDeflater> parallel_;  // the open entry's, if it is parallel
  EntryDeflater* deflating_ = nullptr;          // entries_.back() is taking data
  std::vector<EntryRecord> entries_;
  std::uint64_t offset_ = 0;  // bytes written to `out_` so far
  bool closed_ = false;
  base::Error failed_;
};

Writer::Writer(base::Writer& out) : impl_(std::make_unique<Impl>(out)) {}

// Defined here, where Impl is a complete type, as unique_ptr needs to delete it. It does not call
// Close, so an archive dropped without Close has no central directory.
Writer::~Writer() = default;

base::Result<base::Writer*> Writer::Create(std::string_view name, int level) {
  return impl_->Create(name, level, nullptr);
}

base::Result<base::Writer*> Writer::Create(std::string_view name, int level,
                                           const Parallel& parallel) {
  return impl_->Create(name, level, &parallel);
}

base::Error Writer::EndEntry() { return impl_->EndEntry(); }

base::Error Writer::Close() { return impl_->Close(); }

}  // namespace lib::zip
