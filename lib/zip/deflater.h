#pragma once

// The data sink of one zip entry: deflates what it is given (raw deflate, no zlib or gzip
// wrapper), keeps the CRC-32 and both sizes, and hands compressed bytes to `out` in blocks as
// they are produced. One deflater serves entry after entry; Start begins the next.

#include <zlib.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "lib/zip/entry_deflater.h"

namespace lib::zip {

class Deflater final : public EntryDeflater {
 public:
  static constexpr std::size_t kBlockSize = 64 * 1024;

  explicit Deflater(base::Writer& out);
  ~Deflater() override;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Begins a new stream at `level` (1 to 9); the previous one must have been finished.
  [[nodiscard]] base::Error Start(int level);
  // Deflates `data`. A failure of `out` comes back as it is; the caller wraps it.
  [[nodiscard]] base::Error Write(std::string_view data) override;
  [[nodiscard]] base::Result<Deflated> Finish() override;

 private:
  // Runs deflate over the input already set with `flush` until it needs more input (or, with
  // Z_FINISH, until the stream ends), writing each full block to `out`.
  base::Error Run(int flush);
  base::Error WriteBlock();

  base::Writer& out_;
  z_stream stream_{};
  bool initialised_ = false;
  int level_ = 0;
  std::string block_;
  Deflated totals_;
};

}  // namespace lib::zip
