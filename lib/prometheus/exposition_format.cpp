/*
 * Writes metric families as text in either of two formats. Both public functions run one Writer
 * over the families: Family writes the header lines, then hands each metric to the Point overload
 * for its value type, and Point breaks it into lines written by Sample. The format is fixed per
 * Writer and decides the order of the header lines, counter names, float spelling and whether
 * exemplars appear.
 */
#include "lib/prometheus/exposition_format.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <variant>

#include "lib/prometheus/float_text.h"

namespace lib::prometheus {
namespace {

enum class Format { kText, kOpenMetrics };

// Label values escape backslash, line feed and double quote; help texts too, except that the
// text format leaves the double quote as it is.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
  // Going byte by byte is sound for UTF-8, since the bytes of a multi-byte character are all 0x80
  // or above and cannot match these ASCII characters.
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

// {a="x",b="y"}, with `le` last when given.
void AppendLabels(std::string& out, const Labels& labels, std::string_view le = {}) {
  out += '{';
  // Empty until a label has been written, so `le` alone gives {le="0.1"} without a leading comma.
  std::string_view separator;
  for (const auto& [label, value] : labels) {
    out += fmt::format("{}{}=\"", separator, label);
    AppendEscaped(out, value, true);
    out += '"';
    separator = ",";
  }
  if (!le.empty()) out += fmt::format("{}le=\"{}\"", separator, le);
  out += '}';
}

// Holds a reference to the output string, which must outlive the writer. Text is only appended, so
// earlier content stays.
class Writer {
 public:
  Writer(std::string& out, Format format) : out_(out), format_(format) {}

  void Family(const MetricFamily& family) {
    const bool open_metrics = format_ == Format::kOpenMetrics;
    std::string_view name = family.name;
    // In OpenMetrics requests_total becomes the family requests, and Point adds the suffix back to
    // the sample. A counter named just jobs keeps its family name and gets the sample jobs_total.
    // The text format uses the name unchanged in both places.
    if (open_metrics && family.type == MetricType::kCounter && name.ends_with("_total")) {
      name.remove_suffix(std::string_view("_total").size());
    }
    // TYPE precedes HELP in OpenMetrics and follows it in the text format, hence the two opposite
    // conditions around the help text.
    if (open_metrics) TypeLine(name, family.type);
    if (!family.help.empty()) {
      out_ += fmt::format("# HELP {} ", name);
      AppendEscaped(out_, family.help, open_metrics);
      out_ += '\n';
    }
    if (!open_metrics) TypeLine(name, family.type);
    for (const Metric& metric : family.metrics) {
      // The type held in the variant selects the Point overload, so a new kind of value needs an
      // overload here to compile.
      std::visit([&](const auto& value) { Point(name, metric.labels, value); }, metric.value);
    }
  }

 private:
  void TypeLine(std::string_view name, MetricType type) {
    out_ += fmt::format("# TYPE {} {}\n", name, TypeName(type));
  }

  void Point(std::string_view name, const Labels& labels, const CounterValue& counter) {
    if (format_ == Format::kOpenMetrics) {
      Sample(fmt::format("{}_total", name), labels, counter.value, {}, counter.exemplar.get());
    } else {
      Sample(name, labels, counter.value);
    }
  }
  void Point(std::string_view name, const Labels& labels, const GaugeValue& gauge) {
    Sample(name, labels, gauge.value);
  }
  void Point(std::string_view name, const Labels& labels, const HistogramValue& histogram) {
    const std::string bucket_name = fmt::format("{}_bucket", name);
    for (const Bucket& bucket : histogram.buckets) {
      std::string le;
      // The bound is spelled as the format spells floats, so a bound of 1 reads "1" in text and
      // "1.0" in OpenMetrics.
      AppendNumber(le, bucket.upper_bound);
      Sample(bucket_name, labels, bucket.cumulative_count, le, bucket.exemplar.get());
    }
    Sample(fmt::format("{}_sum", name), labels, histogram.sum);
    // Bucket counts are cumulative, so the last one is the total number of observations. The
    // bucket list must not be empty.
    Sample(fmt::format("{}_count", name), labels, histogram.buckets.back().cumulative_count);
  }
  void Point(std::string_view name, const Labels& labels, const SummaryValue& summary) {
    Sample(fmt::format("{}_sum", name), labels, summary.sum);
    Sample(fmt::format("{}_count", name), labels, summary.count);
  }

  // One line; `le`, when given, is the bucket bound label that follows the metric's labels.
  // Exemplars exist only in OpenMetrics.
  template <class Number>
  void Sample(std::string_view name, const Labels& labels, Number value, std::string_view le = {},
              const Exemplar* exemplar = nullptr) {
    out_ += name;
    // A sample without labels or bound has no braces at all, as in "jobs 3". An exemplar below
    // gets its braces even when its label set is empty.
    if (!labels.empty() || !le.empty()) AppendLabels(out_, labels, le);
    out_ += ' ';
    // The static type of the value picks the overload: a count of 2 stays "2" in OpenMetrics,
    // while a counter value of 2 becomes "2.0".
    AppendNumber(out_, value);
    if (exemplar != nullptr && format_ == Format::kOpenMetrics) {
      out_ += " # ";
      AppendLabels(out_, exemplar->labels);
      out_ += ' ';
      AppendNumber(out_, exemplar->value);
      const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                              exemplar->timestamp.time_since_epoch())
                              .count();
      // Zero padding keeps the fraction right: 1700000000005 ms gives 1700000000.005, not
      // 1700000000.5.
      out_ += fmt::format(" {}.{:03}", millis / 1000, millis % 1000);
    }
    out_ += '\n';
  }

  // Counts are integers and print as such; floats take the format's own spelling.
  void AppendNumber(std::string& out, double value) const {
    if (format_ == Format::kOpenMetrics) {
      AppendOpenMetricsFloat(out, value);
    } else {
      AppendFloat(out, value);
    }
  }
  static void AppendNumber(std::string& out, std::uint64_t value) {
    out += fmt::format("{}", value);
  }

  std::string& out_;
  const Format format_;
};

}  // namespace

void AppendText(std::string& out, std::span<const MetricFamily> families) {
  Writer writer(out, Format::kText);
  for (const MetricFamily& family : families) writer.Family(family);
}

void AppendOpenMetrics(std::string& out, std::span<const MetricFamily> families) {
  Writer writer(out, Format::kOpenMetrics);
  for (const MetricFamily& family : families) writer.Family(family);
  // Ends the whole exposition, so it is written once after the last family, even when there are
  // none.
  out += "# EOF\n";
}

}  // namespace lib::prometheus
