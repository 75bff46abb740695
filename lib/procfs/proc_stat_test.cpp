/*
 * Tests ParseProcStat on made-up stat lines, whole and broken, and the readers on the live /proc.
 */
#include "lib/procfs/proc_stat.h"

#include <gtest/gtest.h>

#include <string>

namespace lib::procfs {
namespace {

TEST(ProcStatTest, FindsTheFieldsAfterAnyCommandName) {
  // Begins at field 3, the state. The wanted fields 14, 15, 20, 22, 23 and 24 differ from their
  // neighbours, so an index off by one shows.
  const std::string tail =
      " S 1 2 3 4 5 6 7 8 9 10 111 222 13 14 15 16 7 0 333 4096000 250 18446744073709551615 "
      "1 2 3 4 5 6 7 8 9 10\n";
  // Cutting "(x) S 9 9 (y))" at its first ')' would shift the fields.
  for (std::string_view comm : {"(file-json)", "(a b)", "(x) S 9 9 (y))", "()"}) {
    const auto stat = ParseProcStat("1234 " + std::string(comm) + tail);
    ASSERT_TRUE(stat.has_value()) << comm << ": " << stat.error().Text();
    EXPECT_EQ(stat->user_ticks, 111u) << comm;
    EXPECT_EQ(stat->system_ticks, 222u) << comm;
    EXPECT_EQ(stat->threads, 7u) << comm;
    EXPECT_EQ(stat->start_ticks, 333u) << comm;
    EXPECT_EQ(stat->virtual_bytes, 4096000u) << comm;
    EXPECT_EQ(stat->resident_pages, 250u) << comm;
  }
  // The first two have no ')'; the others end before field 14.
  for (std::string_view broken : {"", "1234 file-json S 1 2", "1 (x) S 1 2 3", "1 (x)"}) {
    EXPECT_FALSE(ParseProcStat(broken).has_value()) << broken;
  }
}

TEST(ProcStatTest, ReadsTheRunningProcessAndMachine) {
  const auto stat = ReadProcSelfStat();
  ASSERT_TRUE(stat.has_value()) << stat.error().Text();
  EXPECT_GE(stat->threads, 1u);
  EXPECT_GT(stat->ResidentBytes(), 0u);
  const auto total = ReadMemTotal();
  ASSERT_TRUE(total.has_value()) << total.error().Text();
  EXPECT_GT(*total, stat->ResidentBytes());
  const auto boot = ReadBootTime();
  ASSERT_TRUE(boot.has_value()) << boot.error().Text();
  EXPECT_GT(*boot, 1'000'000'000u);  // after 2001
}

}  // namespace
}  // namespace lib::procfs
