#include "lib/prometheus/gzip.h"

#include <fmt/format.h>
#include <zlib.h>

#include <limits>

namespace lib::prometheus {

[[nodiscard]] base::Result<std::string> Gzip(std::string_view data) {
  if (data.size() >= std::numeric_limits<uInt>::max()) {
    return base::Fail(base::Error::New("gzip: input too large"));
  }
  z_stream stream{};
  // 15 window bits plus 16 asks for the gzip wrapper instead of zlib's.
  int rc = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return base::Fail(base::Error::New(fmt::format("gzip: deflateInit2: {}", rc)));
  // deflateBound is enough for a single deflate call that finishes the stream.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) return base::Fail(base::Error::New(fmt::format("gzip: deflate: {}", rc)));
  return out;
}

}  // namespace lib::prometheus
