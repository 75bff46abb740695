#pragma once

// Byte counts as people write them in settings and read them in log lines.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Decimal digits with at most one suffix K, M, G or T in either case, each a binary multiple
// (K = 1024). Nothing else is allowed: no blanks, sign, fraction or "B". Fails on empty text and
// on a value past 2^64 - 1. Zero is accepted; whether it makes sense is the caller's call.
[[nodiscard]] Result<std::uint64_t> ParseByteSize(std::string_view text);

// The exact count and, from 1 KiB on, a figure with one decimal in the largest binary unit that
// keeps it below 1024: "512 bytes", "18253611008 bytes (17.0 GiB)".
std::string FormatByteSize(std::uint64_t bytes);

}  // namespace base
