/*
 * Checks how errors are built, printed and searched: wrapping, joining, identity, typed payloads,
 * and conversion from exceptions. Sentinels and payloads are placed under several layers and then
 * looked up from the outermost error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace base {
namespace {

const Error kNotFound = Error::New("not found");

// A payload type needs no base class, just a Text() member, which supplies the error's text.
struct CodeError {
  int code;
  std::string Text() const { return "code " + std::to_string(code); }
};

TEST(ErrorTest, EmptyMeansSuccess) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Text(), "");
  EXPECT_FALSE(Wrap(none, "ignored"));
  EXPECT_FALSE(Join(Error(), Error()));
}

TEST(ErrorTest, WrapReadsOuterToInner) {
  Error e = Wrap(Wrap(kNotFound, "storage Get failed"), "reader ParseJson failed");
  EXPECT_EQ(e.Text(), "reader ParseJson failed: storage Get failed: not found");
}

TEST(ErrorTest, SentinelsCompareByIdentityNotText) {
  Error same_text = Error::New("not found");
  Error wrapped = Wrap(kNotFound, "outer");
  EXPECT_TRUE(wrapped.Is(kNotFound));
  EXPECT_FALSE(wrapped.Is(same_text));
  EXPECT_FALSE(same_text.Is(kNotFound));
}

TEST(ErrorTest, TypedPayloadIsFoundAnywhereInTheChain) {
  Error e = Wrap(Wrap(Error::Of(CodeError{7}), "inner"), "outer");
  EXPECT_EQ(e.Text(), "outer: inner: code 7");
  ASSERT_NE(e.As<CodeError>(), nullptr);
  EXPECT_EQ(e.As<CodeError>()->code, 7);
  EXPECT_EQ(Wrap(kNotFound, "x").As<CodeError>(), nullptr);
}

TEST(ErrorTest, JoinedErrorCountsAsEitherPart) {
  Error e = Wrap(Join(kNotFound, Error::Of(CodeError{3})), "both");
  EXPECT_EQ(e.Text(), "both: not found; code 3");
  EXPECT_TRUE(e.Is(kNotFound));
  ASSERT_NE(e.As<CodeError>(), nullptr);
  EXPECT_EQ(e.As<CodeError>()->code, 3);
  // With one side empty no join node is made, so the result is the very same error.
  EXPECT_TRUE(Join(Error(), kNotFound).SameAs(kNotFound));
}

TEST(ErrorTest, RootCauseFollowsMessageWrappersOnly) {
  EXPECT_TRUE(Wrap(Wrap(kNotFound, "a"), "b").RootCause().SameAs(kNotFound));
  Error payload = Error::Of(CodeError{1});
  EXPECT_TRUE(Wrap(payload, "a").RootCause().SameAs(payload));
  // A join has two causes, so RootCause strips the wrapper "a" and stops at the join itself.
  Error joined = Join(kNotFound, payload);
  EXPECT_TRUE(Wrap(joined, "a").RootCause().SameAs(joined));
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  auto parse = [](bool ok) -> Result<int> {
    // Fail yields a std::unexpected, which converts to Result<int>; the plain 42 below becomes the
    // value.
    if (!ok) return Fail(Wrap(kNotFound, "parse failed"));
    return 42;
  };
  EXPECT_EQ(parse(true).value(), 42);
  EXPECT_TRUE(parse(false).error().Is(kNotFound));
}

TEST(ErrorTest, AnExceptionBecomesItsText) {
  const auto text_of = [](auto thrown) {
    try {
      // `auto` keeps the concrete type, so the exception is thrown unsliced and reaches the
      // handler for its type. The int matches no standard exception and takes the fallback text.
      throw thrown;
    } catch (...) {
      return ErrorFromCurrentException().Text();
    }
  };
  EXPECT_EQ(text_of(std::bad_alloc()), "out of memory");
  EXPECT_EQ(text_of(std::runtime_error("disk on fire")), "disk on fire");
  EXPECT_EQ(text_of(42), "unknown exception");
}

}  // namespace
}  // namespace base
