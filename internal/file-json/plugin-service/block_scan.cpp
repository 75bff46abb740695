#include "internal/file-json/plugin-service/block_scan.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace internal::file_json::plugin_service {
namespace {

constexpr std::size_t kBlock = 64;

// Bit i set where block[i] is `c`.
struct Block {
#if defined(__SSE2__)
  explicit Block(const char* p) {
    for (int k = 0; k < 4; ++k) {
      part[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    }
  }
  std::uint64_t Eq(char c) const { return EqWith(c, 0); }
  // Where the byte with bit 0x20 set is `c`: '{' and '[' (or '}' and ']') in one comparison.
  std::uint64_t EqEitherCase(char c) const { return EqWith(c, 0x20); }
  std::uint64_t EqWith(char c, char set) const {
    const __m128i wanted = _mm_set1_epi8(c);
    const __m128i bits = _mm_set1_epi8(set);
    std::uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i byte = _mm_or_si128(part[k], bits);
      const auto equal =
          static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(byte, wanted)));
      mask |= std::uint64_t{equal} << (16 * k);
    }
    return mask;
  }
  __m128i part[4];
#else
  explicit Block(const char* p) { std::memcpy(bytes, p, kBlock); }
  std::uint64_t Eq(char c) const { return EqWith(c, 0); }
  // Where the byte with bit 0x20 set is `c`: '{' and '[' (or '}' and ']') in one comparison.
  std::uint64_t EqEitherCase(char c) const { return EqWith(c, 0x20); }
  std::uint64_t EqWith(char c, char set) const {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
      if ((bytes[i] | set) == c) mask |= std::uint64_t{1} << i;
    }
    return mask;
  }
  char bytes[kBlock];
#endif
};

// The characters escaped by a backslash: the second of each pair in a run of backslashes, and
// the character after a run of odd length. `carry` tells whether the block before ended with an
// unfinished escape, and is updated for the next.
std::uint64_t Escaped(std::uint64_t backslash, std::uint64_t& carry) {
  constexpr std::uint64_t kEven = 0x5555555555555555ULL;
  backslash &= ~carry;  // an escaped backslash starts nothing
  const std::uint64_t follows_backslash = (backslash << 1) | carry;
  const std::uint64_t odd_starts = backslash & ~kEven & ~follows_backslash;
  std::uint64_t even_starts = 0;
  // Adding a run's start to the run carries past its end: the runs that start on odd bits end
  // where their parity says; what is left are those that start on even bits.
  carry = __builtin_add_overflow(odd_starts, backslash, &even_starts) ? 1 : 0;
  const std::uint64_t invert = even_starts << 1;
  return (kEven ^ invert) & follows_backslash;
}

// The bits set in `bits`, counted in a few instructions: std::popcount is a library call where the
// instruction set is not known to have one.
std::size_t BitCount(std::uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555ULL;
  bits = (bits & 0x3333333333333333ULL) + ((bits >> 2) & 0x3333333333333333ULL);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<std::size_t>((bits * 0x0101010101010101ULL) >> 56);
}

// Bit i set where an odd number of bits at or below i are set.
std::uint64_t PrefixXor(std::uint64_t bits) {
  for (int shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
  return bits;
}

}  // namespace

std::size_t ContainerEndByBlocks(std::string_view text, std::size_t at) {
  std::uint64_t escape_carry = 0;
  std::uint64_t in_string_carry = 0;  // all ones while a string runs on from the block before
  std::size_t depth = 0;
  for (std::size_t begin = at; begin < text.size(); begin += kBlock) {
    char tail[kBlock];
    const char* bytes = text.data() + begin;
    const std::size_t valid = std::min(kBlock, text.size() - begin);
    if (valid < kBlock) {
      // The last bytes, padded with spaces, which change nothing.
      std::memset(tail, ' ', kBlock);
      std::memcpy(tail, bytes, valid);
      bytes = tail;
    }
    const Block block(bytes);
    const std::uint64_t backslash = block.Eq('\\');
    const std::uint64_t quotes = block.Eq('"') & ~Escaped(backslash, escape_carry);
    // Set from an opening quote up to, not including, its closing one.
    const std::uint64_t in_string = PrefixXor(quotes) ^ in_string_carry;
    in_string_carry = static_cast<std::uint64_t>(static_cast<std::int64_t>(in_string) >> 63);
    // A backslash outside strings up to the end found makes the masks above unreliable.
    const std::uint64_t stray = backslash & ~in_string;
    // '{' | 0x20 and '[' | 0x20 are both '{', which no other byte gives; likewise '}' and ']'.
    const std::uint64_t opens = block.EqEitherCase('{') & ~in_string;
    const std::uint64_t closes = block.EqEitherCase('}') & ~in_string;
    if (BitCount(closes) < depth) {
      // The depth cannot come down to zero in this block.
      if (stray != 0) return 0;
      depth += BitCount(opens);
      depth -= BitCount(closes);
      continue;
    }
    for (std::uint64_t events = opens | closes; events != 0; events &= events - 1) {
      const int bit = std::countr_zero(events);
      if ((opens >> bit) & 1) {
        ++depth;
      } else if (--depth == 0) {
        const std::uint64_t up_to_end =
            bit == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << bit) - 1;
        if ((stray & up_to_end) != 0) return 0;
        return begin + static_cast<std::size_t>(bit) + 1;
      }
    }
    if (stray != 0) return 0;
  }
  return 0;
}

}  // namespace internal::file_json::plugin_service
