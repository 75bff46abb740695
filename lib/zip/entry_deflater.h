#pragma once

// The data sink of one zip entry as the archive writer sees it: it takes the entry's data,
// deflates it into the archive's output, and at the end tells what the entry's records need.

#include <cstdint>

#include "base/error.h"
#include "base/io.h"

namespace lib::zip {

// What the data descriptor and the central header say of an entry's data.
struct Deflated {
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
};

class EntryDeflater : public base::Writer {
 public:
  // Ends the stream and writes what is left of it. A failure of the output comes back as it is;
  // the caller wraps it.
  [[nodiscard]] virtual base::Result<Deflated> Finish() = 0;
};

}  // namespace lib::zip
