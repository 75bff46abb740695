#pragma once

// A zip archive written front to back while its entries are produced: each entry's data is
// deflated as it arrives and followed by a data descriptor, and the central directory is written
// on Close. ZIP64 records appear only where sizes, offsets or counts need them.
//
// An entry is one deflate stream on the caller's thread, or deflated in blocks on a pool
// (ParallelDeflater) to use several cores. Nothing is buffered beyond one deflate output block
// (64 KiB), or the blocks in flight of a parallel entry, so put a BufferedWriter in front of a
// file. The first failure of `out` is returned, wrapped with what was being written, by the
// call that met it and by every call after it; after Close the writer takes nothing more.
// Destroying the writer without Close leaves the archive unfinished.

#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "lib/zip/parallel_deflater.h"

namespace lib::zip {

class Writer {
 public:
  // Writes the archive into `out`, which must outlive the writer.
  explicit Writer(base::Writer& out);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Ends the entry before it and starts a new one named `name` (stored as given, as UTF-8),
  // deflated at `level` (1 to 9), with no modification time. The returned sink takes the entry's
  // data; it is valid until the next Create or Close. Names may repeat. A name longer than
  // 65535 bytes or a level out of range is refused before anything is written or ended.
  [[nodiscard]] base::Result<base::Writer*> Create(std::string_view name, int level = 5);
  // The same, the entry deflated in blocks on `parallel.pool`, which must outlive the entry. A
  // block size out of range is refused as well.
  [[nodiscard]] base::Result<base::Writer*> Create(std::string_view name, int level,
                                                   const Parallel& parallel);

  // Ends the open entry, if there is one, as the next Create or Close would: the rest of its data
  // and its data descriptor are written, and what deflated it is freed. Its sink takes nothing
  // more.
  [[nodiscard]] base::Error EndEntry();

  // Ends the last entry and writes the central directory. The writer takes nothing after it.
  [[nodiscard]] base::Error Close();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lib::zip
