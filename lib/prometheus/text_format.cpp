/*
 * Turns gathered families into text by appending to the caller's string. AppendText passes the
 * families in order to a Writer, which writes the header lines and picks a Point overload for each
 * metric by its value type. The Point overloads break a value into samples, and Sample writes each
 * as one line.
 */
#include "lib/prometheus/text_format.h"

#include <fmt/format.h>

#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

#include "lib/prometheus/float_text.h"

namespace lib::prometheus {
namespace {

// Help texts escape backslash and line feed; label values also the double quote.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
  // Works byte by byte, which leaves multi-byte UTF-8 characters whole. An unescaped line feed
  // would end the line early, and a bare quote would end the label value.
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

// Holds a reference to the output, so the string must outlive the writer.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void Family(const MetricFamily& family) {
    if (!family.help.empty()) {
      out_ += fmt::format("# HELP {} ", family.name);
      AppendEscaped(out_, family.help, false);
      out_ += '\n';
    }
    out_ += fmt::format("# TYPE {} {}\n", family.name, TypeName(family.type));
    for (const Metric& metric : family.metrics) {
      // The overload is chosen at compile time for each alternative of the variant, so a new value
      // type does not compile until it has a Point.
      std::visit([&](const auto& value) { Point(family.name, metric.labels, value); },
                 metric.value);
    }
  }

 private:
  void Point(std::string_view name, const Labels& labels, const CounterValue& counter) {
    Sample(name, labels, counter.value);
  }
  void Point(std::string_view name, const Labels& labels, const GaugeValue& gauge) {
    Sample(name, labels, gauge.value);
  }
  void Point(std::string_view name, const Labels& labels, const HistogramValue& histogram) {
    const std::string bucket_name = fmt::format("{}_bucket", name);
    for (const Bucket& bucket : histogram.buckets) {
      std::string le;
      AppendFloat(le, bucket.upper_bound);
      Sample(bucket_name, labels, bucket.cumulative_count, le);
    }
    Sample(fmt::format("{}_sum", name), labels, histogram.sum);
    // Bucket counts are cumulative, so the last one is the total: counts of 2, 5 and 9 give a
    // _count of 9. The bucket list must not be empty.
    Sample(fmt::format("{}_count", name), labels, histogram.buckets.back().cumulative_count);
  }
  void Point(std::string_view name, const Labels& labels, const SummaryValue& summary) {
    Sample(fmt::format("{}_sum", name), labels, summary.sum);
    Sample(fmt::format("{}_count", name), labels, summary.count);
  }

  // One line; `le`, when given, is the bucket bound label that follows the metric's labels.
  template <class Number>
  void Sample(std::string_view name, const Labels& labels, Number value, std::string_view le = {}) {
    out_ += name;
    if (!labels.empty() || !le.empty()) {
      out_ += '{';
      // Empty before the first label and a comma after it, so `le` joins correctly with or without
      // other labels: {code="200",le="0.5"} or {le="0.5"}.
      std::string_view separator;
      for (const auto& [label, label_value] : labels) {
        out_ += fmt::format("{}{}=\"", separator, label);
        AppendEscaped(out_, label_value, true);
        out_ += '"';
        separator = ",";
      }
      if (!le.empty()) out_ += fmt::format("{}le=\"{}\"", separator, le);
      out_ += '}';
    }
    out_ += ' ';
    // Integer counts are printed as plain digits and do not pass through floating point.
    if constexpr (std::is_same_v<Number, double>) {
      AppendFloat(out_, value);
    } else {
      out_ += fmt::format("{}", value);
    }
    out_ += '\n';
  }

  std::string& out_;
};

}  // namespace

void AppendText(std::string& out, std::span<const MetricFamily> families) {
  Writer writer(out);
  for (const MetricFamily& family : families) writer.Family(family);
}

}  // namespace lib::prometheus
