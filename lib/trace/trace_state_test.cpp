#include "lib/trace/trace_state.h"

#include <gtest/gtest.h>

#include <string>

namespace lib::trace {
namespace {

std::string Members(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? ",k" : "k") + std::to_string(i) + "=v";
  return out;
}

TEST(TraceStateTest, ParsesAndSerialisesValidHeaders) {
  struct Case {
    std::string header;
    std::string serialised;
  };
  const Case cases[] = {
      {"rojo=00f067aa0ba902b7,congo=t61rcWkgMzE", "rojo=00f067aa0ba902b7,congo=t61rcWkgMzE"},
      {" a=1 ,, \t,b=2\t", "a=1,b=2"},
      {"tenant-1@sys_2=x y", "tenant-1@sys_2=x y"},
      {"0t@s=!", "0t@s=!"},
      {"k/*_-9=~", "k/*_-9=~"},
      {"", ""},
      {" , ", ""},
      {Members(32), Members(32)},
      {"a" + std::string(255, 'b') + "=" + std::string(256, 'v'),
       "a" + std::string(255, 'b') + "=" + std::string(256, 'v')},
  };
  for (const Case& c : cases) {
    base::Result<TraceState> state = TraceState::Parse(c.header);
    ASSERT_TRUE(state.has_value()) << c.header << ": " << state.error().Text();
    EXPECT_EQ(state->Serialize(), c.serialised) << c.header;
    EXPECT_EQ(state->empty(), c.serialised.empty()) << c.header;
  }
}

TEST(TraceStateTest, RejectsInvalidHeaders) {
  const std::string invalid[] = {
      "a",                                 // no "="
      "A=1",                               // upper-case key
      "1a=1",                              // simple key must start with a letter
      "a=",                                // empty value
      "a=b=c",                             // "=" in the value
      "a=\x7f",                            // not printable
      "a=1,a=2",                           // repeated key
      "a" + std::string(256, 'b') + "=1",  // key longer than 256
      "a=" + std::string(257, 'v'),        // value longer than 256
      std::string(242, 't') + "@s=1",      // tenant longer than 241
      "t@" + std::string(15, 's') + "=1",  // system longer than 14
      "t@=1",                              // empty system
      "t@1s=1",                            // system must start with a letter
      "@s=1",                              // empty tenant
      Members(33),                         // too many members
  };
  for (const std::string& header : invalid) {
    EXPECT_FALSE(TraceState::Parse(header).has_value()) << header;
  }
}

TEST(TraceStateTest, GetFindsMembersByExactKey) {
  const TraceState state = TraceState::Parse("rojo=1,congo=2").value();
  EXPECT_EQ(state.Get("congo"), "2");
  EXPECT_EQ(state.Get("Rojo"), std::nullopt);
}

}  // namespace
}  // namespace lib::trace
