#include "lib/zip/deflater.h"

#include <fmt/core.h>

#include <algorithm>
#include <climits>

namespace lib::zip {
namespace {

// Raw deflate (negative window bits) with zlib's default window and memory level.
constexpr int kWindowBits = -15;
constexpr int kMemLevel = 8;
// zlib counts input in unsigned int; larger writes go in pieces.
constexpr std::size_t kMaxInput = UINT_MAX;

base::Error ZlibError(std::string_view call, int code, const z_stream& stream) {
  return base::Error::New(
      fmt::format("zlib {}: {}", call, stream.msg != nullptr ? stream.msg : zError(code)));
}

}  // namespace

Deflater::Deflater(base::Writer& out) : out_(out), block_(kBlockSize, '\0') {}

Deflater::~Deflater() {
  if (initialised_) deflateEnd(&stream_);
}

base::Error Deflater::Start(int level) {
  if (initialised_ && level == level_) {
    if (const int rc = deflateReset(&stream_); rc != Z_OK) {
      return ZlibError("deflateReset", rc, stream_);
    }
  } else {
    if (initialised_) deflateEnd(&stream_);
    initialised_ = false;
    stream_ = z_stream{};
    const int rc =
        deflateInit2(&stream_, level, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) return ZlibError("deflateInit2", rc, stream_);
    initialised_ = true;
    level_ = level;
  }
  stream_.next_out = reinterpret_cast<Bytef*>(block_.data());
  stream_.avail_out = static_cast<uInt>(block_.size());
  totals_ = Deflated{};
  return {};
}

base::Error Deflater::Write(std::string_view data) {
  totals_.crc32 = static_cast<std::uint32_t>(
      crc32_z(totals_.crc32, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  totals_.uncompressed_size += data.size();
  while (!data.empty()) {
    const std::size_t piece = std::min(data.size(), kMaxInput);
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<uInt>(piece);
    if (base::Error err = Run(Z_NO_FLUSH)) return err;
    data.remove_prefix(piece);
  }
  return {};
}

base::Result<Deflated> Deflater::Finish() {
  stream_.next_in = nullptr;
  stream_.avail_in = 0;
  if (base::Error err = Run(Z_FINISH)) return base::Fail(err);
  if (base::Error err = WriteBlock()) return base::Fail(err);
  return totals_;
}

base::Error Deflater::Run(int flush) {
  for (;;) {
    const int rc = deflate(&stream_, flush);
    // Z_BUF_ERROR means that no progress was possible, for example when the last output exactly
    // filled the block; the stream remains usable.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      return ZlibError("deflate", rc, stream_);
    }
    if (stream_.avail_out == 0) {
      if (base::Error err = WriteBlock()) return err;
      continue;  // deflate may hold more output than the block took
    }
    // With room left in the block, deflate has used all input (or ended the stream).
    if (flush != Z_FINISH || rc == Z_STREAM_END) return {};
  }
}

base::Error Deflater::WriteBlock() {
  const std::size_t used = block_.size() - stream_.avail_out;
  stream_.next_out = reinterpret_cast<Bytef*>(block_.data());
  stream_.avail_out = static_cast<uInt>(block_.size());
  if (used == 0) return {};
  totals_.compressed_size += used;
  return out_.Write(std::string_view(block_.data(), used));
}

}  // namespace lib::zip
