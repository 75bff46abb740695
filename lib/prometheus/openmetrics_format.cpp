/*
 * Writes metric families as OpenMetrics text, appended to a string the caller owns.
 * AppendOpenMetrics hands the families in turn to a Writer, whose Family method writes the
 * metadata lines and then dispatches each metric by the type of its value to a Point overload. The
 * Point overloads choose the name suffixes and go through Sample, which writes one line. The EOF
 * marker ends the exposition, so nothing may be appended after it.
 */
#include "lib/prometheus/openmetrics_format.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

#include "lib/prometheus/float_text.h"

namespace lib::prometheus {
namespace {

// Help texts and label values escape backslash, line feed and double quote alike.
void AppendEscaped(std::string& out, std::string_view text) {
  // Going byte by byte works for UTF-8, since the bytes of a multi-byte character are 0x80 or
  // above and never equal one of the three escaped ones.
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

// {a="x",b="y"}, with `le` last when given.
void AppendLabels(std::string& out, const Labels& labels, std::string_view le = {}) {
  out += '{';
  // Stays empty until a label is written, so `le` gets a comma after labels and none when it
  // stands alone.
  std::string_view separator;
  for (const auto& [label, value] : labels) {
    out += fmt::format("{}{}=\"", separator, label);
    AppendEscaped(out, value);
    out += '"';
    separator = ",";
  }
  if (!le.empty()) out += fmt::format("{}le=\"{}\"", separator, le);
  out += '}';
}

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void Family(const MetricFamily& family) {
    std::string_view name = family.name;
    // The metadata carries the bare family name and the sample the suffix: "http_requests_total"
    // is declared as "http_requests", and Point adds "_total" again. A counter named without the
    // suffix gains it on its sample.
    if (family.type == MetricType::kCounter && name.ends_with("_total")) {
      name.remove_suffix(std::string_view("_total").size());
    }
    out_ += fmt::format("# TYPE {} {}\n", name, TypeName(family.type));
    if (!family.help.empty()) {
      out_ += fmt::format("# HELP {} ", name);
      AppendEscaped(out_, family.help);
      out_ += '\n';
    }
    for (const Metric& metric : family.metrics) {
      std::visit([&](const auto& value) { Point(name, metric.labels, value); }, metric.value);
    }
  }

 private:
  void Point(std::string_view name, const Labels& labels, const CounterValue& counter) {
    Sample(fmt::format("{}_total", name), labels, counter.value, {}, counter.exemplar.get());
  }
  void Point(std::string_view name, const Labels& labels, const GaugeValue& gauge) {
    Sample(name, labels, gauge.value);
  }
  void Point(std::string_view name, const Labels& labels, const HistogramValue& histogram) {
    const std::string bucket_name = fmt::format("{}_bucket", name);
    for (const Bucket& bucket : histogram.buckets) {
      std::string le;
      AppendOpenMetricsFloat(le, bucket.upper_bound);
      Sample(bucket_name, labels, bucket.cumulative_count, le, bucket.exemplar.get());
    }
    Sample(fmt::format("{}_sum", name), labels, histogram.sum);
    // The count is the last bucket's cumulative count, so there must be at least one bucket and
    // the last must cover all observations.
    Sample(fmt::format("{}_count", name), labels, histogram.buckets.back().cumulative_count);
  }
  void Point(std::string_view name, const Labels& labels, const SummaryValue& summary) {
    Sample(fmt::format("{}_sum", name), labels, summary.sum);
    Sample(fmt::format("{}_count", name), labels, summary.count);
  }

  // Counts are integers and print as such; everything else is a float.
  template <class Number>
  void Sample(std::string_view name, const Labels& labels, Number value, std::string_view le = {},
              const Exemplar* exemplar = nullptr) {
    out_ += name;
    if (!labels.empty() || !le.empty()) AppendLabels(out_, labels, le);
    out_ += ' ';
    AppendNumber(value);
    if (exemplar != nullptr) {
      out_ += " # ";
      AppendLabels(out_, exemplar->labels);
      out_ += ' ';
      AppendOpenMetricsFloat(out_, exemplar->value);
      const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                              exemplar->timestamp.time_since_epoch())
                              .count();
      // The remainder is padded to three digits: 1700000000005 ms prints as 1700000000.005, where
      // a bare 5 would read as half a second.
      out_ += fmt::format(" {}.{:03}", millis / 1000, millis % 1000);
    }
    out_ += '\n';
  }

  // The static type of the value picks the overload, so a count must arrive as std::uint64_t to
  // print as an integer. An int would fit both equally well and fail to compile.
  void AppendNumber(double value) { AppendOpenMetricsFloat(out_, value); }
  void AppendNumber(std::uint64_t value) { out_ += fmt::format("{}", value); }

  std::string& out_;
};

}  // namespace

void AppendOpenMetrics(std::string& out, std::span<const MetricFamily> families) {
  Writer writer(out);
  for (const MetricFamily& family : families) writer.Family(family);
  out += "# EOF\n";
}

}  // namespace lib::prometheus
