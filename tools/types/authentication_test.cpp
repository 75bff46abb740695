#include "tools/types/authentication.h"

#include <gtest/gtest.h>

namespace tools::types {
namespace {

// The JSON is 40 bytes: 13 groups of three and one byte over, hence the two "=" at the end.
TEST(AuthenticationInfoTest, ToBase64EncodesTheCompactJson) {
  // {"id":7,"username":"abc","shared":false}
  EXPECT_EQ((AuthenticationInfo{.Id = 7, .Username = "abc", .Shared = false}.ToBase64()),
            "eyJpZCI6NywidXNlcm5hbWUiOiJhYmMiLCJzaGFyZWQiOmZhbHNlfQ==");
}

}  // namespace
}  // namespace tools::types
