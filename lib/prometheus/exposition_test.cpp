/*
 * Tests scrapes from registered counters through to the status, headers and body of the answer.
 * The fixture fills a real Registry with one counter, and the tests render it through Expose
 * directly or through a MetricsHandler. Gunzip undoes the compression so that bodies can be
 * compared, and FailingGatherer forces the error path.
 */
#include "lib/prometheus/exposition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "lib/prometheus/exposition_format.h"
#include "lib/prometheus/registry.h"
#include "lib/prometheus/wrapping_registerer.h"

namespace lib::prometheus {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

// Unpacks a gzip stream with zlib. Failures come back as marker texts, which match no expected
// body and so show up in the failed comparison.
std::string Gunzip(std::string_view data) {
  z_stream stream{};
  // 15 is the largest window size; adding 16 makes zlib accept only the gzip wrapper.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return "<inflateInit2 failed>";
  std::string out;
  char buffer[4096];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    // Cut-off input ends the loop too: once inflate can make no progress it returns Z_BUF_ERROR.
    rc = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  // Bytes left over after the end of the stream also count as corrupt.
  return rc == Z_STREAM_END && stream.avail_in == 0 ? out : "<corrupt gzip>";
}

class FailingGatherer final : public Gatherer {
 public:
  [[nodiscard]] base::Result<std::vector<MetricFamily>> Gather() const override {
    return base::Fail(base::Error::New("collector exploded"));
  }
};

class ExpositionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto requests = CounterVec::New({.name = "requests_total", .help = "Requests."}, {}).value();
    requests->WithLabelValues({}).value()->Add(1);
    // A base::Error that tests true would mean that registration failed.
    ASSERT_FALSE(registry_->Register(requests));
  }

  std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

TEST_F(ExpositionTest, ChoosesTheFormatFromTheAcceptHeader) {
  const Exposition text = Expose(*registry_, "", "");
  EXPECT_EQ(text.status, 200);
  EXPECT_EQ(text.content_type, kTextContentType);
  EXPECT_EQ(text.content_encoding, "");
  EXPECT_EQ(text.body,
            "# HELP requests_total Requests.\n# TYPE requests_total counter\n"
            "requests_total 1\n");

  const Exposition openmetrics = Expose(*registry_, "application/openmetrics-text", "");
  EXPECT_EQ(openmetrics.status, 200);
  EXPECT_EQ(openmetrics.content_type, kOpenMetricsContentType);
  EXPECT_THAT(openmetrics.body, EndsWith("requests_total 1.0\n# EOF\n"));
}

TEST_F(ExpositionTest, CompressesWhenTheScraperAcceptsGzip) {
  // Compression must change neither the content type nor the unpacked body, in either format.
  for (std::string_view accept : {"", "application/openmetrics-text"}) {
    const Exposition plain = Expose(*registry_, accept, "");
    const Exposition compressed = Expose(*registry_, accept, "gzip, deflate");
    EXPECT_EQ(compressed.status, 200);
    EXPECT_EQ(compressed.content_type, plain.content_type);
    EXPECT_EQ(compressed.content_encoding, "gzip");
    EXPECT_NE(compressed.body, plain.body);
    EXPECT_EQ(Gunzip(compressed.body), plain.body);
  }
}

TEST_F(ExpositionTest, HandlerAnswers500AndCountsWhenGatheringFails) {
  // The handler's counter goes through a wrapping registerer, like everything else.
  auto registerer = WrapRegistererWith({{"service", "file-json"}}, registry_);
  // The handler gathers from the failing gatherer but registers its counter in `registry_`, which
  // can therefore still be scraped for the count.
  auto handler = MetricsHandler::New(std::make_shared<FailingGatherer>(), *registerer).value();

  // gzip is accepted here, yet the error must arrive uncompressed.
  const Exposition failed = handler.Serve("", "gzip");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(failed.content_encoding, "");
  EXPECT_EQ(failed.body, "error gathering metrics: collector exploded\n");

  // The encoding line at 0 shows that a cause is exported before its first failure.
  EXPECT_THAT(Expose(*registry_, "", "").body,
              HasSubstr("# TYPE promhttp_metric_handler_errors_total counter\n"
                        "promhttp_metric_handler_errors_total{cause=\"encoding\","
                        "service=\"file-json\"} 0\n"
                        "promhttp_metric_handler_errors_total{cause=\"gathering\","
                        "service=\"file-json\"} 1\n"));

  // A second handler cannot register the same counter.
  EXPECT_TRUE(MetricsHandler::New(registry_, *registerer).error().Is(kAlreadyRegistered));
}

TEST_F(ExpositionTest, HandlerServesTheGatherer) {
  // The handler's own counter goes to a separate registry; in `registry_` it would appear in the
  // body and break the exact comparison.
  Registry own;
  auto handler = MetricsHandler::New(registry_, own).value();
  const Exposition answer = handler.Serve("application/openmetrics-text", "");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body,
            "# TYPE requests counter\n# HELP requests Requests.\n"
            "requests_total 1.0\n# EOF\n");
}

}  // namespace
}  // namespace lib::prometheus
