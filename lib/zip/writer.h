#pragma once

// A zip archive written front to back while its entries are produced: each entry's data is
// deflated as it arrives and followed by a data descriptor, and the central directory is written
// on Close. ZIP64 records appear only where sizes, offsets or counts need them.
//
// Nothing is buffered beyond one deflate output block (64 KiB), so put a BufferedWriter in front
// of a file. The first failure of `out` is returned, wrapped with what was being written, by the
// call that met it and by every call after it; after Close the writer takes nothing more.
// Destroying the writer without Close leaves the archive unfinished.

#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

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

  // Ends the last entry and writes the central directory. The writer takes nothing after it.
  [[nodiscard]] base::Error Close();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lib::zip
