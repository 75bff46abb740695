#include "tools/remote/discovery-service/heartbeat.h"

#include <gtest/gtest.h>

namespace tools::remote::discovery_service {
namespace {

using std::chrono::seconds;

TEST(NextTickTest, TicksThatFellDueDuringALongBeatCollapseIntoOne) {
  const std::chrono::steady_clock::time_point t0;
  struct Case {
    seconds beat_ended;  // after t0, the tick whose beat it was
    seconds next;        // after t0
  };
  const Case cases[] = {
      {seconds(1), seconds(30)},    // a short beat: the next tick as planned
      {seconds(30), seconds(30)},   // ended right at the next tick
      {seconds(45), seconds(30)},   // one tick fell due: it comes at once
      {seconds(100), seconds(90)},  // three fell due: only the latest comes, at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.beat_ended.count());
    EXPECT_EQ(NextTick(t0, t0 + c.beat_ended, seconds(30)) - t0, c.next);
  }
  // After the collapsed tick the grid goes on.
  EXPECT_EQ(NextTick(t0 + seconds(90), t0 + seconds(101), seconds(30)) - t0, seconds(120));
}

}  // namespace
}  // namespace tools::remote::discovery_service
