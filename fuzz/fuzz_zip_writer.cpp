// The zip writer: entries (name, level, data written in pieces) come from the input; the archive
// must read back, through its central directory and the local records, to exactly those entries.
//
// Input: a first byte, whose bit 0x80 makes the sink fail after (byte & 0x1f) * 256 bytes, bit
// 0x40 deflates every entry in blocks on a pool (of two threads, or with bit 0x20 of none), then
// entries, each: name length (1 byte), name, level byte (1 + byte % 9, 0xff: the invalid level 0),
// with blocks a block byte (blocks of 1 + byte * byte bytes, but no more than 64 blocks to an
// entry: each costs a dictionary; an odd byte ends the entry at once after its data), data length
// (2 bytes, little end first), data. Data is written in pieces of 1 + (level byte >> 4) * 37
// bytes.

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/io.h"
#include "base/work_pool.h"
#include "fuzz/fuzz_input.h"
#include "lib/zip/writer.h"

namespace {

struct Expected {
  std::string name;
  std::string data;
};

// Keeps what it is given; fails once it would pass `limit` bytes.
class Sink final : public base::Writer {
 public:
  explicit Sink(std::size_t limit) : limit_(limit) {}
  base::Error Write(std::string_view data) override {
    if (bytes.size() + data.size() > limit_) return base::Error::New("sink full");
    bytes.append(data);
    return {};
  }
  std::string bytes;

 private:
  const std::size_t limit_;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  std::uint32_t U16(std::size_t at) const { return Le(at, 2); }
  std::uint32_t U32(std::size_t at) const { return Le(at, 4); }
  std::string_view Bytes(std::size_t at, std::size_t n) const {
    FUZZ_CHECK(at <= bytes_.size() && n <= bytes_.size() - at);
    return bytes_.substr(at, n);
  }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::uint32_t Le(std::size_t at, int n) const {
    const std::string_view field = Bytes(at, static_cast<std::size_t>(n));
    std::uint32_t value = 0;
    for (int i = n - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(field[i]);
    return value;
  }
  std::string_view bytes_;
};

std::string Inflate(std::string_view compressed, std::size_t expected_size) {
  z_stream z{};
  FUZZ_CHECK(inflateInit2(&z, -MAX_WBITS) == Z_OK);
  std::string out(expected_size + 1, '\0');  // one byte more: too much data shows
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  FUZZ_CHECK(status == Z_STREAM_END);
  FUZZ_CHECK(z.avail_in == 0);  // the stream takes exactly the compressed size
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

std::uint32_t Crc32(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

void CheckArchive(std::string_view archive, const std::vector<Expected>& entries) {
  const Reader r(archive);
  // No comment, and no ZIP64 record for archives this small: the classic end record is last.
  FUZZ_CHECK(r.size() >= 22);
  const std::size_t end = r.size() - 22;
  FUZZ_CHECK(r.U32(end) == 0x06054b50);
  FUZZ_CHECK(r.U16(end + 8) == entries.size() && r.U16(end + 10) == entries.size());
  const std::size_t directory_size = r.U32(end + 12);
  std::size_t at = r.U32(end + 16);
  FUZZ_CHECK(at + directory_size == end);
  FUZZ_CHECK(r.U16(end + 20) == 0);

  std::size_t next_local = 0;
  for (const Expected& expected : entries) {
    FUZZ_CHECK(r.U32(at) == 0x02014b50);
    const std::uint32_t flags = r.U16(at + 8);
    FUZZ_CHECK((flags & 0x8) != 0);   // sizes in a data descriptor
    FUZZ_CHECK(r.U16(at + 10) == 8);  // deflated
    const std::uint32_t crc = r.U32(at + 16);
    const std::size_t compressed_size = r.U32(at + 20);
    const std::size_t size = r.U32(at + 24);
    const std::size_t name_size = r.U16(at + 28);
    const std::size_t extra_size = r.U16(at + 30);
    const std::size_t comment_size = r.U16(at + 32);
    const std::size_t local = r.U32(at + 42);
    FUZZ_CHECK(r.Bytes(at + 46, name_size) == expected.name);
    FUZZ_CHECK(size == expected.data.size());
    FUZZ_CHECK(crc == Crc32(expected.data));
    at += 46 + name_size + extra_size + comment_size;

    // Entries follow one another from the start, each local header naming it the same way.
    FUZZ_CHECK(local == next_local);
    FUZZ_CHECK(r.U32(local) == 0x04034b50);
    FUZZ_CHECK(r.U16(local + 6) == flags);
    FUZZ_CHECK(r.U16(local + 8) == 8);
    const std::size_t local_name_size = r.U16(local + 26);
    const std::size_t local_extra_size = r.U16(local + 28);
    FUZZ_CHECK(r.Bytes(local + 30, local_name_size) == expected.name);
    const std::size_t data_at = local + 30 + local_name_size + local_extra_size;
    FUZZ_CHECK(Inflate(r.Bytes(data_at, compressed_size), size) == expected.data);

    const std::size_t descriptor = data_at + compressed_size;
    FUZZ_CHECK(r.U32(descriptor) == 0x08074b50);
    FUZZ_CHECK(r.U32(descriptor + 4) == crc);
    FUZZ_CHECK(r.U32(descriptor + 8) == compressed_size);
    FUZZ_CHECK(r.U32(descriptor + 12) == size);
    next_local = descriptor + 16;
  }
  FUZZ_CHECK(at == end);
  FUZZ_CHECK(next_local == r.U32(end + 16));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::AsText(data, size);
  if (in.empty()) return 0;
  const auto first = static_cast<unsigned char>(in[0]);
  in.remove_prefix(1);
  const bool failing = (first & 0x80) != 0;
  const bool in_blocks = (first & 0x40) != 0;
  static base::WorkPool* const threads = new base::WorkPool(2);
  static base::WorkPool* const no_threads = new base::WorkPool(0);
  base::WorkPool& pool = (first & 0x20) != 0 ? *no_threads : *threads;
  Sink sink(failing ? (first & 0x1fu) * 256 : static_cast<std::size_t>(-1));
  lib::zip::Writer writer(sink);
  std::vector<Expected> entries;
  bool failed = false;

  auto take = [&in](std::size_t n) {
    const std::string_view part = in.substr(0, n);
    in.remove_prefix(part.size());
    return part;
  };
  while (!in.empty()) {
    const std::string_view name = take(static_cast<unsigned char>(take(1)[0]));
    const std::string_view level_byte = take(1);
    const std::string_view block_byte = in_blocks ? take(1) : std::string_view("\0", 1);
    const std::string_view length = take(2);
    if (level_byte.empty() || block_byte.empty() || length.size() < 2) break;
    const auto byte = static_cast<unsigned char>(level_byte[0]);
    const bool end_at_once = in_blocks && (block_byte[0] & 1) != 0;
    const std::size_t data_size =
        static_cast<unsigned char>(length[0]) | static_cast<unsigned char>(length[1]) << 8;
    const auto block_root = static_cast<std::size_t>(static_cast<unsigned char>(block_byte[0]));
    const std::size_t block_size = std::max(1 + block_root * block_root, data_size / 64);
    const std::string_view entry_data = take(data_size);
    const int level = byte == 0xff ? 0 : 1 + byte % 9;

    base::Result<base::Writer*> entry =
        in_blocks ? writer.Create(name, level, {.pool = pool, .block_size = block_size})
                  : writer.Create(name, level);
    if (level == 0) {
      FUZZ_CHECK(!entry.has_value());  // refused; the archive goes on
      continue;
    }
    if (!entry) {
      FUZZ_CHECK(failing);
      failed = true;
      break;
    }
    entries.push_back({std::string(name), std::string(entry_data)});
    const std::size_t piece = 1 + (byte >> 4) * 37;
    for (std::size_t at = 0; at < entry_data.size() && !failed; at += piece) {
      if (base::Error err = (*entry)->Write(entry_data.substr(at, piece))) {
        FUZZ_CHECK(failing);
        failed = true;
      }
    }
    if (!failed && end_at_once) {
      if (base::Error err = writer.EndEntry()) {
        FUZZ_CHECK(failing);
        failed = true;
      } else {
        FUZZ_CHECK(static_cast<bool>((*entry)->Write("x")));  // the entry takes nothing more
      }
    }
    if (failed) break;
  }
  const base::Error closed = writer.Close();
  if (failed || closed) {
    FUZZ_CHECK(failing);
    // The first failure stays: nothing more is taken.
    FUZZ_CHECK(static_cast<bool>(writer.Close()));
    FUZZ_CHECK(!writer.Create("after", 5).has_value());
    return 0;
  }
  FUZZ_CHECK(!writer.Create("after", 5).has_value());  // closed
  CheckArchive(sink.bytes, entries);
  return 0;
}
