#include "base/base64.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Base64EncodeTest, MatchesRfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Base64Encode(in), want) << in;
}

// Bytes above 0x7f must not sign-extend, and the last two alphabet letters must be "+" and "/".
TEST(Base64EncodeTest, EncodesHighBytesAndTheWholeAlphabet) {
  EXPECT_EQ(Base64Encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(Base64Encode(std::string_view("\x00\x10\x83\xff", 4)), "ABCD/w==");
  EXPECT_EQ(Base64Encode("\xff\xff\xff"), "////");
}

}  // namespace
}  // namespace base
