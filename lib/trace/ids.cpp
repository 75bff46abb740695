/*
 * Converts identifiers to and from lower-case hex and creates random ones. The hex functions take
 * plain bytes and a size, so a single pair serves every width of id, and NewId draws from a
 * generator owned by the calling thread.
 */
#include "lib/trace/ids.h"

#include <cstring>
#include <random>

#include "base/ascii.h"

namespace lib::trace {
namespace ids_internal {

// Needs room for 2 * size characters in out and writes no terminating zero.
void WriteHex(const std::uint8_t* bytes, std::size_t size, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
}

namespace {

// Ids are written in lower case only.
int LowerHexValue(char c) { return c >= 'A' && c <= 'F' ? -1 : base::HexDigitValue(c); }

}  // namespace

// A bad digit can be found after some bytes are written, so ignore the contents of bytes when this
// returns false.
bool ReadHex(std::string_view hex, std::uint8_t* bytes, std::size_t size) {
  if (hex.size() != 2 * size) return false;
  for (std::size_t i = 0; i < size; ++i) {
    const int high = LowerHexValue(hex[2 * i]);
    const int low = LowerHexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace ids_internal

namespace {

// One generator per thread: no lock on the path of every span, and each is seeded on its own.
std::mt19937_64& Engine() {
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(),
                       device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return engine;
}

template <class IdType>
IdType NewId() {
  // The copy below writes whole 8-byte words: two for a TraceId, one for a SpanId.
  static_assert(IdType::kSize % sizeof(std::uint64_t) == 0);
  typename IdType::Bytes bytes;
  IdType id;
  // A new id is all zero, so the loop runs at least once and repeats if the draw is all zero.
  while (!id.IsValid()) {
    for (std::size_t i = 0; i < bytes.size(); i += sizeof(std::uint64_t)) {
      const std::uint64_t word = Engine()();
      std::memcpy(bytes.data() + i, &word, sizeof(word));
    }
    id = IdType(bytes);
  }
  return id;
}

}  // namespace

TraceId NewTraceId() { return NewId<TraceId>(); }
SpanId NewSpanId() { return NewId<SpanId>(); }

}  // namespace lib::trace
