/*
 * Checks FormatDuration against a table of nanosecond counts and exact texts, on both sides of the
 * one-second switch and below zero.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using std::chrono::nanoseconds;

TEST(FormatDurationTest, UnitSuffixForm) {
  struct Case {
    std::int64_t ns;
    const char* text;
  };
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1'500, "1.5µs"},
      {12'500'000, "12.5ms"},
      {850'000'000, "850ms"},
      {1'000'000'000, "1s"},
      {1'200'000'000, "1.2s"},
      {123'500'000'000, "2m3.5s"},
      {3'600'000'000'000, "1h0m0s"},
      {3'661'000'000'001, "1h1m1.000000001s"},
      {-1'500, "-1.5µs"},
      {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  // The last row is the most negative count; its magnitude, 9223372036854775808, does not fit in
  // int64_t.
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.text) << c.ns;
  }
}

}  // namespace
}  // namespace base
