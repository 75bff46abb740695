/*
 * Stores a user in a context and reads it back, both as the typed record and as Base64 text, after
 * checking that a context without one gives nullptr and empty text.
 */
#include "tools/authentication/authentication.h"

#include <gtest/gtest.h>

namespace tools::authentication {
namespace {

TEST(AuthenticationTest, ReadsTheUserOfTheContext) {
  const base::Context empty = base::Context::Background();
  EXPECT_EQ(MustGetAuthenticatedInfo(empty), nullptr);
  EXPECT_EQ(MustGetAuthenticatedInfoAsBase64(empty), "");

  const base::Context ctx = base::WithValue(empty, kAuthenticationInfo,
                                            types::AuthenticationInfo{.Id = 7, .Username = "abc"});
  // Stops the test on null, because the next line dereferences the pointer.
  ASSERT_NE(MustGetAuthenticatedInfo(ctx), nullptr);
  EXPECT_EQ(MustGetAuthenticatedInfo(ctx)->Id, 7u);
  // {"id":7,"username":"abc","shared":false}
  EXPECT_EQ(MustGetAuthenticatedInfoAsBase64(ctx),
            "eyJpZCI6NywidXNlcm5hbWUiOiJhYmMiLCJzaGFyZWQiOmZhbHNlfQ==");
}

}  // namespace
}  // namespace tools::authentication
