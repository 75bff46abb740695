/*
 * Pins down byte-size parsing and formatting with tables of inputs and exact results. The parsing
 * tables meet at the 64-bit limit: the largest accepted count stands in one and the next larger
 * one in the other. Error texts are compared whole, so a change of wording in the parser has to be
 * repeated here.
 */
#include "base/byte_size.h"

#include <gtest/gtest.h>

#include <limits>

namespace base {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(ParseByteSizeTest, DigitsWithAnOptionalBinarySuffix) {
  struct Case {
    const char* text;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {"0", 0},
      {"0G", 0},
      {"512", 512},
      {"007", 7},
      {"1k", 1024},
      {"1K", 1024},
      {"3m", 3ull << 20},
      {"768M", 768ull << 20},
      {"17g", 17ull << 30},
      {"2T", 2ull << 40},
      {"18446744073709551615", kMax},
      {"16777215T", 16777215ull << 40},  // the largest count of T that fits
  };
  for (const auto& c : cases) {
    const auto parsed = ParseByteSize(c.text);
    // ASSERT rather than EXPECT, because the next line dereferences the result and must not run on
    // an error.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().Text();
    EXPECT_EQ(*parsed, c.bytes) << c.text;
  }
}

TEST(ParseByteSizeTest, RejectsAnythingElseQuotingTheText) {
  // Begins with the quote that closes the offending text, so each case appends it directly to its
  // input.
  const std::string kShape = "\": expected digits and an optional K, M, G or T";
  struct Case {
    std::string text;
    std::string error;
  };
  // The last four cases have a valid shape and fail on size. The two plain numbers overflow while
  // digits are added; 16777216T (2^24 * 2^40) and 17179869184G (2^34 * 2^30) are both exactly 2^64
  // and fail at the shift.
  const Case cases[] = {
      {"", "invalid byte size \"" + kShape},
      {"12X", "invalid byte size \"12X" + kShape},
      {"G", "invalid byte size \"G" + kShape},
      {"1GB", "invalid byte size \"1GB" + kShape},
      {"1KiB", "invalid byte size \"1KiB" + kShape},
      {"1.5G", "invalid byte size \"1.5G" + kShape},
      {"-1", "invalid byte size \"-1" + kShape},
      {"+1", "invalid byte size \"+1" + kShape},
      {" 1", "invalid byte size \" 1" + kShape},
      {"1 ", "invalid byte size \"1 " + kShape},
      {"1 K", "invalid byte size \"1 K" + kShape},
      {"1KK", "invalid byte size \"1KK" + kShape},
      {"0x10", "invalid byte size \"0x10" + kShape},
      {"18446744073709551616",
       "invalid byte size \"18446744073709551616\": more than 18446744073709551615 bytes"},
      {"99999999999999999999999",
       "invalid byte size \"99999999999999999999999\": more than 18446744073709551615 bytes"},
      {"16777216T", "invalid byte size \"16777216T\": more than 18446744073709551615 bytes"},
      {"17179869184G", "invalid byte size \"17179869184G\": more than 18446744073709551615 bytes"},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseByteSize(c.text);
    // The streamed value is evaluated only when the assertion fails, which is when there is one to
    // read.
    ASSERT_FALSE(parsed.has_value()) << c.text << " gave " << *parsed;
    EXPECT_EQ(parsed.error().Text(), c.error);
  }
}

TEST(FormatByteSizeTest, ExactCountAndABinaryFigure) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // The cases sit on both sides of each switch: 1023 has no figure while 1024 does, and 995328 /
  // 1024 = 972.0 stays in KiB while 1048575 / 1024 rounds to 1024.0 and moves on to MiB.
  const Case cases[] = {
      {0, "0 bytes"},
      {512, "512 bytes"},
      {1023, "1023 bytes"},
      {1024, "1024 bytes (1.0 KiB)"},
      {1536, "1536 bytes (1.5 KiB)"},
      {(1ull << 20) - 1, "1048575 bytes (1.0 MiB)"},  // rounds up into the next unit
      {(1ull << 20) - 1024 * 52, "995328 bytes (972.0 KiB)"},
      {18253611008, "18253611008 bytes (17.0 GiB)"},
      {3ull << 40, "3298534883328 bytes (3.0 TiB)"},
      {kMax, "18446744073709551615 bytes (16.0 EiB)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
  }
}

}  // namespace
}  // namespace base
