/*
 * Checks the carrier first alone, on tables holding several kinds of value, and then under the
 * real trace context propagator. The first two tests pin what reading and writing do to a table;
 * the last sends a span context through a table and back. No broker is needed, since the table is
 * filled in memory.
 */
#include "tools/rabbitmq/middlewares/headers_carrier.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "lib/trace/span.h"
#include "lib/trace/trace_context_propagator.h"

namespace tools::rabbitmq::middlewares {
namespace {

TEST(HeadersCarrierTest, GetReturnsTextOnly) {
  lib::amqp::Table headers = {{"text", std::string("value")},
                              {"int32", std::int32_t{1}},
                              {"int64", std::int64_t{2}},
                              {"double", 0.5},
                              {"bool", true},
                              {"empty", std::string()}};
  const HeadersCarrier carrier(headers);
  struct Case {
    const char* key;
    const char* value;
  };
  // An empty text and a missing key both read as empty, so Get cannot tell them apart; "Text"
  // misses because case counts.
  for (const Case& c :
       {Case{"text", "value"}, Case{"int32", ""}, Case{"int64", ""}, Case{"double", ""},
        Case{"bool", ""}, Case{"empty", ""}, Case{"absent", ""}, Case{"Text", ""}}) {
    EXPECT_EQ(carrier.Get(c.key), c.value) << c.key;
  }
  // Alphabetical, unlike the initialiser above: the order comes from iterating the table.
  EXPECT_EQ(carrier.Keys(),
            (std::vector<std::string>{"bool", "double", "empty", "int32", "int64", "text"}));
}

TEST(HeadersCarrierTest, SetWritesTextIntoTheTable) {
  lib::amqp::Table headers = {{"traceparent", std::int32_t{5}}};
  HeadersCarrier carrier(headers);
  carrier.Set("traceparent", "00-x");
  carrier.Set("tracestate", "a=b");
  EXPECT_EQ(headers, (lib::amqp::Table{{"traceparent", std::string("00-x")},
                                       {"tracestate", std::string("a=b")}}));
}

TEST(HeadersCarrierTest, CarriesTheTraceContextThere) {
  const lib::trace::SpanContext sent(
      *lib::trace::TraceId::FromHex("4bf92f3577b34da6a3ce929d0e0e4736"),
      *lib::trace::SpanId::FromHex("00f067aa0ba902b7"), lib::trace::TraceFlags(1), {}, false);
  const base::Context ctx =
      lib::trace::ContextWithRemoteSpanContext(base::Context::Background(), sent);
  lib::amqp::Table headers;
  HeadersCarrier carrier(headers);
  const lib::trace::TraceContextPropagator propagator;
  propagator.Inject(ctx, carrier);
  // Version, trace id, span id and flags; the final 01 is TraceFlags(1) above.
  EXPECT_EQ(carrier.Get("traceparent"), "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01");

  // Starts from the background context, so the ids can only come from the table.
  const base::Context received = propagator.Extract(base::Context::Background(), carrier);
  const lib::trace::SpanContext& got = lib::trace::SpanFromContext(received)->span_context();
  EXPECT_EQ(got.trace_id(), sent.trace_id());
  EXPECT_EQ(got.span_id(), sent.span_id());
  EXPECT_TRUE(got.IsRemote());
}

}  // namespace
}  // namespace tools::rabbitmq::middlewares
