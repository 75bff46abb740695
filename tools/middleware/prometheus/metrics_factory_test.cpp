/*
 * Tests the label functions, the HTTP metrics and the refused-request counter, mostly by sending
 * requests through a router into a recorder and searching the exposition text. Each factory test
 * turns makeRegistryDefault off, so its registry stays private and does not replace the process
 * default. Expected series list their labels alphabetically (code, method, path, then service or
 * tenant), not in the order in which the factory declares them.
 */
#include "tools/middleware/prometheus/metrics_factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/http/routing.h"
#include "lib/http/testing/recorder.h"
#include "lib/prometheus/exposition.h"
#include "lib/prometheus/func_collector.h"
#include "lib/trace/tracer.h"

namespace tools::middleware::prometheus {
namespace {

using ::testing::HasSubstr;

TEST(LabelTest, CodesAndMethods) {
  struct Case {
    int status;
    const char* code;
  };
  // The cases sit on both sides of each end of the accepted range, 100 to 599. Status 0 is the
  // exception below it and reads as 200.
  for (const Case c : {Case{0, "200"}, Case{99, "unknown"}, Case{100, "100"}, Case{404, "404"},
                       Case{599, "599"}, Case{600, "unknown"}}) {
    EXPECT_EQ(CodeLabel(c.status), c.code) << c.status;
  }
  struct Method {
    const char* in;
    const char* label;
  };
  // A method matches only when wholly lower or wholly upper case: "Get" fails on its small "e",
  // and PROPFIND is not in the list. Folding the rest into "unknown" limits the label to eleven
  // values, whatever clients send.
  for (const Method m :
       {Method{"GET", "get"}, Method{"get", "get"}, Method{"Get", "unknown"},
        Method{"NOTIFY", "notify"}, Method{"PROPFIND", "unknown"}, Method{"patch", "patch"}}) {
    EXPECT_EQ(MethodLabel(m.in), m.label) << m.in;
  }
}

TEST(LabelTest, ApproximateRequestSizeCountsTheRequestAsReceived) {
  lib::http::Request request;
  request.method = "POST";                   // 4
  ASSERT_TRUE(request.SetTarget("/a?b=1"));  // 6
  request.proto = "HTTP/1.1";                // 8
  request.headers.Add("Host", "h:1");        // counted as the host: 3
  request.host = "h:1";
  request.headers.Add("X-A", "bc");  // 5
  request.content_length = 10;       // 10
  // 4 + 6 + 8 for the request line, 5 for X-A, 3 for the host and 10 for the body make 36.
  // Counting the Host header as well would add its name and value, 7 more, and give 43.
  EXPECT_EQ(ApproximateRequestSize(request), 36u);
  request.content_length.reset();  // chunked: unknown
  EXPECT_EQ(ApproximateRequestSize(request), 26u);
}

TEST(MetricsFactoryTest, CountsRequestsWithLabelsExemplarsAndServiceLabel) {
  MetricsFactory factory = NewMetricsFactory({WithTraceIDExemplar(), WithServiceName("file-json"),
                                              [](Options& o) { o.makeRegistryDefault = false; }});
  lib::http::Router router;
  router.Use(factory.RequestSize());
  router.Use(factory.RequestDuration());
  router.Use(factory.ResponseSize());
  router.Use(factory.RequestsTotal());
  router.POST("/api/v1/get-columns", {[](lib::http::Context& c) { c.JSONText(400, "{}"); }});
  // Serves one request in a span of its own and returns that span's trace id, so that the exemplar
  // can be matched to the request that left it.
  const auto serve = [&](std::string method, std::string target) {
    lib::http::Request request;
    request.method = std::move(method);
    EXPECT_TRUE(request.SetTarget(target));
    lib::http::testing::ResponseRecorder recorder;
    auto [ctx, span] = lib::trace::Tracer("t").Start(base::Context::Background(), "r");
    lib::http::Context c(request, recorder, ctx);
    router.Serve(c);
    return span->span_context().trace_id().Hex();
  };
  serve("POST", "/api/v1/get-columns");
  const std::string trace = serve("GET", "/nope");
  // Mixed case makes this method "unknown", so it lands in a separate series and the count for
  // "get" stays at 1.
  serve("Get", "/nope");

  const auto text = lib::prometheus::Expose(*factory.options.gatherer, "", "").body;
  EXPECT_THAT(text, HasSubstr("http_requests_total{code=\"400\",method=\"post\","
                              "path=\"/api/v1/get-columns\",service=\"file-json\"} 1\n"));
  // No route matches /nope, so the path label is empty. Unmatched targets share a series instead
  // of each adding one.
  EXPECT_THAT(text, HasSubstr("http_requests_total{code=\"404\",method=\"get\",path=\"\","
                              "service=\"file-json\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("http_requests_total{code=\"404\",method=\"unknown\",path=\"\","
                              "service=\"file-json\"} 1\n"));
  // Nothing was written when the chain returned (the 404 text comes after): 0 bytes, never a
  // negative sum.
  EXPECT_THAT(text, HasSubstr("http_response_size_bytes_sum{code=\"404\",method=\"get\",path=\"\","
                              "service=\"file-json\"} 0\n"));
  // The second bucket bound, 0.1 * 1.5 in binary floating point, printed with all the digits it
  // needs; "0.15" would not match.
  EXPECT_THAT(text, HasSubstr("le=\"0.15000000000000002\""));
  EXPECT_THAT(text, HasSubstr("process_resident_memory_bytes{service=\"file-json\"}"));

  // Exemplars appear in the OpenMetrics format, not in the plain text format read above, so the
  // metrics are exposed again with that Accept value.
  const auto open_metrics =
      lib::prometheus::Expose(*factory.options.gatherer,
                              "application/openmetrics-text; version=1.0.0", "")
          .body;
  // The 404 "get" series was hit by one request, so its exemplar still holds that request's trace
  // id; the 1 is the amount added with it.
  EXPECT_THAT(open_metrics, HasSubstr("# {traceID=\"" + trace + "\"} 1"));
}

TEST(MetricsFactoryTest, LabelValuesAreBuiltOncePerRequestForAllFourMetrics) {
  int extra_label_calls = 0;
  int exemplar_calls = 0;
  MetricsFactory factory = NewMetricsFactory({[&](Options& o) {
    o.makeRegistryDefault = false;
    o.extraLabelsFromCtx["tenant"] = [&](const lib::http::Request&) {
      ++extra_label_calls;
      return std::string("t1");
    };
    // Returns no exemplar, so the middlewares take their plain Add and Observe branches. The empty
    // result is stored with the labels, and the getter is not asked again for that request.
    o.exemplarGetter = [&](const base::Context&) {
      ++exemplar_calls;
      return std::optional<lib::prometheus::Labels>();
    };
  }});
  lib::http::Router router;
  router.Use(factory.RequestsTotal());
  router.Use(factory.RequestDuration());
  router.Use(factory.RequestSize());
  router.Use(factory.ResponseSize());
  router.GET("/a", {[](lib::http::Context& c) { c.String(201, "x"); }});
  for (int i = 0; i < 2; ++i) {
    lib::http::Request request;
    request.method = "GET";
    ASSERT_TRUE(request.SetTarget("/a"));
    lib::http::testing::ResponseRecorder recorder;
    lib::http::Context c(request, recorder, base::Context::Background());
    router.Serve(c);
  }
  // Two requests pass four middlewares each. The first to finish stores the labels in the
  // request's context and the other three reuse them, giving 2 calls; building them in each
  // middleware would give 8.
  EXPECT_EQ(extra_label_calls, 2);
  EXPECT_EQ(exemplar_calls, 2);
  const auto text = lib::prometheus::Expose(*factory.options.gatherer, "", "").body;
  // The histogram and the summaries are checked by their _count series, which rise by one per
  // observation, so all four metrics must show 2 under identical labels.
  for (const char* metric : {"http_requests_total", "http_request_duration_seconds_count",
                             "http_request_size_bytes_count", "http_response_size_bytes_count"}) {
    EXPECT_THAT(text, HasSubstr(std::string(metric) +
                                R"({code="201",method="get",path="/a",tenant="t1"} 2)"))
        << metric;
  }
}

// A thread keeps the metrics it used last: a factory made after another one went (which may take
// its memory) must count into its own metrics, not the gone ones.
TEST(MetricsFactoryTest, AFactoryMadeAfterAnotherWentCountsIntoItsOwnMetrics) {
  // Every round uses the same thread and the same label values, so the children remembered from
  // earlier rounds differ from the wanted one only in their vector id. A match on labels alone
  // would return a child of a destroyed vector.
  for (int factories = 0; factories < 3; ++factories) {
    MetricsFactory factory = NewMetricsFactory({[](Options& o) { o.makeRegistryDefault = false; }});
    lib::http::Router router;
    router.Use(factory.RequestsTotal());
    router.GET("/a", {[](lib::http::Context& c) { c.String(200, "x"); }});
    lib::http::Request request;
    request.method = "GET";
    ASSERT_TRUE(request.SetTarget("/a"));
    lib::http::testing::ResponseRecorder recorder;
    lib::http::Context c(request, recorder, base::Context::Background());
    router.Serve(c);
    // Each round expects exactly 1 in its own registry: a count that went to an earlier factory's
    // child would leave this series missing.
    EXPECT_THAT(lib::prometheus::Expose(*factory.options.gatherer, "", "").body,
                HasSubstr(R"(http_requests_total{code="200",method="get",path="/a"} 1)"));
  }
}

TEST(MetricsFactoryTest, RegistersTheCollectorsItIsGivenWithTheServiceLabel) {
  // Given before the service name: the label applies whatever the order of the options.
  MetricsFactory factory = NewMetricsFactory(
      {WithCollectors({lib::prometheus::NewFuncCollector(
           {{"queue_depth", "Rows waiting.", lib::prometheus::FuncMetric::Kind::kGauge,
             [] { return 7.0; }}})}),
       WithServiceName("file-json"), [](Options& o) { o.makeRegistryDefault = false; }});
  const auto text = lib::prometheus::Expose(*factory.options.gatherer, "", "").body;
  // The factory wraps the registerer after all options have run and only then registers the
  // collectors, which is why the label is here although WithCollectors came first.
  EXPECT_THAT(text, HasSubstr("# HELP queue_depth Rows waiting.\n# TYPE queue_depth gauge\n"
                              "queue_depth{service=\"file-json\"} 7\n"));
  // Beside the process and run-time collectors, not instead of them.
  EXPECT_THAT(text, HasSubstr("process_resident_memory_bytes{service=\"file-json\"}"));
  EXPECT_THAT(text, HasSubstr("process_threads{service=\"file-json\"}"));
}

TEST(RefusedRequestsTest, CountsByCodeAndReasonBesideTheHttpMetrics) {
  MetricsFactory factory = NewMetricsFactory(
      {WithServiceName("file-json"), [](Options& o) { o.makeRegistryDefault = false; }});
  // Registers through the factory's own registerer, already wrapped with the service label, so the
  // refused counts carry it too.
  RefusedRequests refused(*factory.options.registerer);
  refused.Declare(431, "header too large");
  // Never followed by an Add: this series must show up with 0 merely because it was declared.
  refused.Declare(503, "all threads busy");
  refused.Add(431, "header too large");
  refused.Add(431, "header too large");
  refused.Add(400, "malformed request");  // not declared: counted all the same
  const auto text = lib::prometheus::Expose(*factory.options.gatherer, "", "").body;
  EXPECT_THAT(text, HasSubstr("# TYPE http_refused_requests_total counter\n"));
  // Declaring adds nothing to a count: 431 was declared once and added twice, which gives 2, not
  // 3.
  for (const char* labels : {R"({code="431",reason="header too large",service="file-json"} 2)",
                             R"({code="503",reason="all threads busy",service="file-json"} 0)",
                             R"({code="400",reason="malformed request",service="file-json"} 1)"}) {
    EXPECT_THAT(text, HasSubstr("http_refused_requests_total" + std::string(labels) + "\n"));
  }
}

}  // namespace
}  // namespace tools::middleware::prometheus
