#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lib::trace {

namespace ids_internal {
// Writes `size` bytes as 2 * size lower-case hex digits into `out`.
void WriteHex(const std::uint8_t* bytes, std::size_t size, char* out);
// Reads exactly 2 * size lower-case hex digits; false on any other input.
bool ReadHex(std::string_view hex, std::uint8_t* bytes, std::size_t size);
}  // namespace ids_internal

// An identifier of N bytes; all zero means "no identifier".
template <std::size_t N>
class Id {
 public:
  static constexpr std::size_t kSize = N;
  using Bytes = std::array<std::uint8_t, N>;

  constexpr Id() = default;
  constexpr explicit Id(const Bytes& bytes) : bytes_(bytes) {}

  // Exactly 2 * N lower-case hex digits; upper-case digits and other lengths are rejected.
  static std::optional<Id> FromHex(std::string_view hex) {
    Id id;
    if (!ids_internal::ReadHex(hex, id.bytes_.data(), N)) return std::nullopt;
    return id;
  }

  bool IsValid() const { return bytes_ != Bytes{}; }
  const Bytes& bytes() const { return bytes_; }

  // 2 * N lower-case hex digits, most significant byte first.
  std::string Hex() const {
    std::string out(2 * N, '0');
    ids_internal::WriteHex(bytes_.data(), N, out.data());
    return out;
  }

  friend bool operator==(const Id&, const Id&) = default;

 private:
  Bytes bytes_{};
};

using TraceId = Id<16>;
using SpanId = Id<8>;

// Fresh random identifiers, never all zero. Safe to call from any thread.
TraceId NewTraceId();
SpanId NewSpanId();

// The trace flags byte; only the sampled bit has a meaning here.
class TraceFlags {
 public:
  static constexpr std::uint8_t kSampled = 0x01;

  constexpr TraceFlags() = default;
  constexpr explicit TraceFlags(std::uint8_t bits) : bits_(bits) {}

  bool IsSampled() const { return (bits_ & kSampled) != 0; }
  std::uint8_t bits() const { return bits_; }
  // Two lower-case hex digits.
  std::string Hex() const {
    std::string out(2, '0');
    ids_internal::WriteHex(&bits_, 1, out.data());
    return out;
  }

  friend bool operator==(const TraceFlags&, const TraceFlags&) = default;

 private:
  std::uint8_t bits_ = 0;
};

}  // namespace lib::trace
