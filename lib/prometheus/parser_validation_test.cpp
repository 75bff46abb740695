// Checks the exposition with the monitoring system's own parsers: promtool for the text format
// and the OpenMetrics parser of the Python client for OpenMetrics. Both come from Debian
// packages (prometheus, python3-prometheus-client) that scripts/install-deps.sh installs; a
// missing tool fails the test rather than skipping it.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/prometheus/counter.h"
#include "lib/prometheus/exposition.h"
#include "lib/prometheus/exposition_format.h"
#include "lib/prometheus/histogram.h"
#include "lib/prometheus/process_collector.h"
#include "lib/prometheus/registry.h"
#include "lib/prometheus/runtime_collector.h"
#include "lib/prometheus/summary.h"
#include "lib/prometheus/wrapping_registerer.h"

namespace lib::prometheus {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Exit status 127 is the shell's "command not found".
constexpr int kNotFound = 127;

struct CommandResult {
  int status = -1;
  std::string output;  // standard output and standard error
};

CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
    result.output.append(buffer, n);
  }
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Prints one line per exemplar the parser found: sample name, exemplar labels, value.
constexpr std::string_view kParseOpenMetrics = R"(
import sys
from prometheus_client.openmetrics.parser import text_string_to_metric_families
with open(sys.argv[1], encoding='utf-8') as f:
    families = list(text_string_to_metric_families(f.read()))
for family in families:
    for sample in family.samples:
        if sample.exemplar:
            print(sample.name, sorted(sample.exemplar.labels.items()), sample.exemplar.value)
print(len(families), 'families')
)";

class ParserValidationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto registry = std::make_shared<Registry>();
    registry_ = registry;
    auto registerer = WrapRegistererWith({{"service", "file-json"}}, registry);
    ASSERT_FALSE(registerer->Register(NewProcessCollector()));
    ASSERT_FALSE(registerer->Register(NewRuntimeCollector()));
    ASSERT_TRUE(MetricsHandler::New(registry, *registerer).has_value());

    const std::vector<std::string> labels = {"method", "code", "path"};
    auto requests =
        CounterVec::New(
            {.name = "http_requests_total", .help = "Tracks the number of HTTP requests."}, labels)
            .value();
    auto duration = HistogramVec::New({.name = "http_request_duration_seconds",
                                       .help = "Tracks the latencies for HTTP requests."},
                                      ExponentialBuckets(0.1, 1.5, 5), labels)
                        .value();
    auto size = SummaryVec::New({.name = "http_request_size_bytes",
                                 .help = "Tracks the size of HTTP requests.\nWith \"quotes\" \\."},
                                labels)
                    .value();
    ASSERT_FALSE(registerer->Register(requests));
    ASSERT_FALSE(registerer->Register(duration));
    ASSERT_FALSE(registerer->Register(size));

    const Labels exemplar = {{"traceID", "4bf92f3577b34da6a3ce929d0e0e4736"}};
    for (std::string_view path : {"/api/v1/get-columns", "", "/odd \"path\"\\\n\xc3\xa9"}) {
      ASSERT_FALSE(
          requests->WithLabelValues({"post", "400", path}).value()->AddWithExemplar(1, exemplar));
      Histogram* latency = duration->WithLabelValues({"post", "400", path}).value();
      ASSERT_FALSE(latency->ObserveWithExemplar(0.2, exemplar));
      latency->Observe(3);
      size->WithLabelValues({"post", "400", path}).value()->Observe(1234);
    }
  }

  // Kept after a failure, for a look at what the parser refused.
  void TearDown() override {
    if (HasFailure()) return;
    for (const fs::path& path : files_) fs::remove(path);
  }

  // A file of this process: builds with other settings may run the tests at the same time.
  fs::path TempPath(std::string_view name) {
    files_.push_back(fs::path(::testing::TempDir()) /
                     fmt::format("prometheus-{}-{}", ::getpid(), name));
    return files_.back();
  }

  fs::path WriteExposition(std::string_view file, bool openmetrics) {
    const auto families = registry_->Gather();
    EXPECT_TRUE(families.has_value()) << families.error().Text();
    std::string body;
    if (openmetrics) {
      AppendOpenMetrics(body, *families);
    } else {
      AppendText(body, *families);
    }
    const fs::path path = TempPath(file);
    std::ofstream(path, std::ios::binary) << body;
    return path;
  }

  std::shared_ptr<Gatherer> registry_;
  std::vector<fs::path> files_;
};

TEST_F(ParserValidationTest, PromtoolAcceptsTheTextFormat) {
  const fs::path path = WriteExposition("metrics.prom", false);
  const CommandResult result = RunCommand("promtool check metrics < " + path.string());
  ASSERT_NE(result.status, kNotFound)
      << "promtool is missing: install the Debian package prometheus (scripts/install-deps.sh)";
  EXPECT_EQ(result.status, 0) << path << ": " << result.output;
}

TEST_F(ParserValidationTest, PythonParserAcceptsOpenMetrics) {
  const fs::path script = TempPath("parse_openmetrics.py");
  std::ofstream(script) << kParseOpenMetrics;
  const fs::path path = WriteExposition("metrics.om", true);
  // The system interpreter: the Debian package installs the client library for it alone.
  const CommandResult result =
      RunCommand("/usr/bin/python3 " + script.string() + " " + path.string());
  ASSERT_NE(result.status, kNotFound) << "/usr/bin/python3 is missing";
  ASSERT_EQ(result.status, 0) << "is the Debian package python3-prometheus-client installed? "
                              << result.output;
  EXPECT_THAT(
      result.output,
      HasSubstr("http_requests_total [('traceID', '4bf92f3577b34da6a3ce929d0e0e4736')] 1.0"));
  EXPECT_THAT(result.output, HasSubstr("http_request_duration_seconds_bucket [('traceID', "
                                       "'4bf92f3577b34da6a3ce929d0e0e4736')] 0.2"));
}

}  // namespace
}  // namespace lib::prometheus
