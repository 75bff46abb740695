#include "base/base64.h"

#include <cstdint>

namespace base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Byte `i` of `bytes` as an unsigned number; plain char may be signed.
std::uint32_t ByteAt(std::string_view bytes, std::size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

// The character of the 6-bit group of `quantum` that starts `shift` bits from the right.
char Sextet(std::uint32_t quantum, int shift) { return kAlphabet[(quantum >> shift) & 0x3f]; }

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t quantum =
        (ByteAt(bytes, i) << 16) | (ByteAt(bytes, i + 1) << 8) | ByteAt(bytes, i + 2);
    out += {Sextet(quantum, 18), Sextet(quantum, 12), Sextet(quantum, 6), Sextet(quantum, 0)};
  }
  // One or two bytes left over make a final quantum padded with "=".
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  std::uint32_t quantum = ByteAt(bytes, i) << 16;
  if (rest == 2) quantum |= ByteAt(bytes, i + 1) << 8;
  out += {Sextet(quantum, 18), Sextet(quantum, 12), rest == 2 ? Sextet(quantum, 6) : '=', '='};
  return out;
}

}  // namespace base
