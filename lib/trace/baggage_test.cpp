/*
 * Parses headers into Baggage and compares the members, or the text written back, with what is
 * expected; malformed and oversized headers have to fail. The size cases are built to hit a limit
 * exactly or to pass it by one. The propagator tests send baggage through a MapCarrier and a
 * context, alone and next to the trace context propagator.
 */
#include "lib/trace/baggage.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/trace/baggage_propagator.h"
#include "lib/trace/span.h"
#include "lib/trace/trace_context_propagator.h"

namespace lib::trace {
namespace {

using Property = Baggage::Property;

// Members(3) gives "k0=v,k1=v,k2=v". The keys differ, so none are merged, and even 181 members
// take only 1156 bytes, so the count alone decides.
std::string Members(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? ",k" : "k") + std::to_string(i) + "=v";
  return out;
}

TEST(BaggageTest, ParsesPropertiesAndPercentEncodingAndWritesThemBack) {
  const Baggage baggage =
      Baggage::Parse("userId=alice, serverNode = DF%2028 ;prop1=x%3By; flag ,isProduction=false")
          .value();
  ASSERT_EQ(baggage.members().size(), 3u);
  const Baggage::Member* node = baggage.Get("serverNode");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->value, "DF 28");
  EXPECT_EQ(node->properties, (std::vector<Property>{{"prop1", "x;y"}, {"flag", std::nullopt}}));
  // Blanks around the delimiters are dropped, while the blank and the ";" inside values are
  // encoded again.
  EXPECT_EQ(baggage.Serialize(),
            "userId=alice,serverNode=DF%2028;prop1=x%3By;flag,isProduction=false");
}

TEST(BaggageTest, DecodesWhatWasEncodedAndEncodesWhatMustBe) {
  struct Case {
    std::string header;
    std::string value;
    std::string serialised;
  };
  // The text written back can differ from the header: "%41" returns as a plain A and "%c3" with
  // upper-case digits. The bytes ED A0 80 are not valid UTF-8, and each one is replaced
  // separately.
  const Case cases[] = {
      {"k=a%2C%3B%5C%22%25%20b", "a,;\\\"% b", "k=a%2C%3B%5C%22%25%20b"},
      {"k=%C3%A9t%c3%a9", "\xc3\xa9t\xc3\xa9", "k=%C3%A9t%C3%A9"},
      {"k=%41%3d", "A=", "k=A="},                   // "=" may stay as it is
      {"k=%FFx", "\xef\xbf\xbdx", "k=%EF%BF%BDx"},  // not UTF-8: U+FFFD
      {"k=%ED%A0%80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "k=%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"k=", "", "k="},
  };
  for (const Case& c : cases) {
    base::Result<Baggage> baggage = Baggage::Parse(c.header);
    ASSERT_TRUE(baggage.has_value()) << c.header;
    ASSERT_NE(baggage->Get("k"), nullptr) << c.header;
    EXPECT_EQ(baggage->Get("k")->value, c.value) << c.header;
    EXPECT_EQ(baggage->Serialize(), c.serialised) << c.header;
  }
}

TEST(BaggageTest, RepeatedKeyKeepsFirstPositionAndLastValue) {
  EXPECT_EQ(Baggage::Parse("a=1,b=2,a=3").value().Serialize(), "a=3,b=2");
}

TEST(BaggageTest, LimitsAreInclusive) {
  EXPECT_TRUE(Baggage::Parse(Members(Baggage::kMaxMembers)).has_value());
  // "k=" takes two bytes, so the member is exactly 4096 bytes long.
  const std::string member = "k=" + std::string(Baggage::kMaxMemberBytes - 2, 'v');
  EXPECT_TRUE(Baggage::Parse(member).has_value());
  // 4096 bytes, a comma and 4095 more make exactly 8192.
  EXPECT_TRUE(
      Baggage::Parse(member + "," + member.substr(0, Baggage::kMaxBytes - 4097)).has_value());
}

TEST(BaggageTest, RejectsInvalidHeaders) {
  const std::string member = "k=" + std::string(Baggage::kMaxMemberBytes - 2, 'v');
  // Apart from the size cases, each entry breaks one rule of the syntax. The last has two members
  // of 4096 bytes, each within its own limit, but with the comma they come to 8193.
  const std::string invalid[] = {
      "k",           // no "="
      "=v",          // no key
      "k(=v",        // key is not a token
      "k=v w",       // blank inside the value
      "k=a\"b",      // forbidden character
      "k=\xc3\xa9",  // raw non-ASCII
      "k=%zz",       // malformed escape
      "k=%4",
      "a=1,,b=2",  // empty member
      "a=1,",
      "k=v;",      // empty property
      "k=v;p(=1",  // property key is not a token
      "k=v;p=a b",
      Members(Baggage::kMaxMembers + 1),
      member + "v",                                                // member too long
      member + "," + member.substr(0, Baggage::kMaxBytes - 4096),  // header too long
  };
  for (const std::string& header : invalid) {
    // Prints only the start, as some of these headers run to thousands of bytes.
    EXPECT_FALSE(Baggage::Parse(header).has_value()) << header.substr(0, 40);
  }
}

TEST(BaggageTest, BlankHeaderIsEmptyBaggage) {
  for (const char* header : {"", " \t "}) {
    base::Result<Baggage> baggage = Baggage::Parse(header);
    ASSERT_TRUE(baggage.has_value());
    EXPECT_TRUE(baggage->empty());
    EXPECT_EQ(baggage->Serialize(), "");
  }
}

TEST(BaggagePropagatorTest, RoundTripsThroughTheContext) {
  const BaggagePropagator propagator;
  // The carrier holds "Baggage" while the propagator asks for "baggage", so this also needs a
  // lookup that ignores case.
  const base::Context ctx =
      propagator.Extract(base::Context::Background(), MapCarrier{{"Baggage", "a=1;p=%20,b=x%2Cy"}});
  EXPECT_EQ(BaggageFromContext(ctx).Get("b")->value, "x,y");
  MapCarrier out;
  propagator.Inject(ctx, out);
  EXPECT_EQ(out.Get("baggage"), "a=1;p=%20,b=x%2Cy");

  MapCarrier none;
  // Without baggage no header is written, not even an empty one.
  propagator.Inject(base::Context::Background(), none);
  EXPECT_TRUE(none.Keys().empty());
}

TEST(BaggagePropagatorTest, InvalidBaggageLeavesTheTraceIntact) {
  const CompositePropagator propagator(
      {std::make_shared<TraceContextPropagator>(), std::make_shared<BaggagePropagator>()});
  const std::string traceparent = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";
  // The trailing commas leave empty members, which makes the baggage invalid beside a valid
  // traceparent.
  const base::Context ctx = propagator.Extract(
      base::Context::Background(), MapCarrier{{"traceparent", traceparent}, {"baggage", "a=1,,"}});
  EXPECT_TRUE(BaggageFromContext(ctx).empty());
  EXPECT_TRUE(SpanFromContext(ctx)->span_context().IsValid());

  MapCarrier out;
  propagator.Inject(ctx, out);
  EXPECT_EQ(out.Get("traceparent"), traceparent);
  // The rejected baggage must not reappear as a header on the way out.
  EXPECT_EQ(out.Keys(), std::vector<std::string>{"traceparent"});
  EXPECT_EQ(propagator.Fields(),
            (std::vector<std::string>{"traceparent", "tracestate", "baggage"}));
}

}  // namespace
}  // namespace lib::trace
