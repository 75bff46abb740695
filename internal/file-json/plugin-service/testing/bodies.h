#pragma once

// Bodies for tests of reading documents: a body handed out in pieces, and gzip.

#include <zlib.h>

#include <string>
#include <string_view>

#include "base/io.h"
#include "base/testing/blocked.h"
#include "base/testing/breaking_reader.h"

namespace internal::file_json::plugin_service::testing {

// Handed out in pieces of at most `piece` bytes, failing after `fail_after` bytes if set. Each
// piece comes once the helper threads are idle, so that a walk that reads the document meanwhile
// has caught up with the download and reads where it ends, wherever that is.
class PiecewiseBody final : public base::Reader {
 public:
  PiecewiseBody(std::string text, std::size_t piece, std::size_t fail_after = std::string::npos)
      : text_(std::move(text), piece, fail_after, base::Error::New("connection reset")) {}
  [[nodiscard]] base::Result<std::size_t> Read(char* buffer, std::size_t size) override {
    (void)base::testing::WaitUntilOthersBlocked();
    return text_.Read(buffer, size);
  }

 private:
  base::testing::BreakingReader text_;
};

// `data` as one gzip member.
inline std::string Gzip(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, 5, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace internal::file_json::plugin_service::testing
