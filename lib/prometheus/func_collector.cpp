/*
 * Turns a list of callbacks into a collector of unlabelled gauges and counters. Construction
 * checks each definition, builds its description and keeps it beside the callback; collection
 * calls the callbacks in the order given and appends one metric per accepted reading. Nothing here
 * changes after construction, so collections take no lock.
 */
#include "lib/prometheus/func_collector.h"

#include <fmt/format.h>

#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace lib::prometheus {
namespace {

class FuncCollector final : public Collector {
 public:
  explicit FuncCollector(std::vector<FuncMetric> metrics) {
    if (metrics.empty()) throw std::invalid_argument("NewFuncCollector: no metrics");
    // The views borrow names from the Desc objects, not from `metrics`, whose strings are moved
    // away in the loop.
    std::set<std::string_view> names;
    for (FuncMetric& metric : metrics) {
      // Checked before Desc::New because the message needs metric.name, which is moved from there.
      if (!metric.value) {
        throw std::invalid_argument(
            fmt::format("NewFuncCollector: the value of {} is nil!", metric.name));
      }
      auto desc = Desc::New(std::move(metric.name), std::move(metric.help), {}, {});
      if (!desc) throw std::invalid_argument("NewFuncCollector: " + desc.error().Text());
      // Registration would refuse the repeat as already registered, which misleads.
      if (!names.insert((*desc)->name()).second) {
        throw std::invalid_argument(
            fmt::format("NewFuncCollector: {} is given twice", (*desc)->name()));
      }
      // Copied first, moved second: in the other order descs_ would receive a null pointer.
      descs_.push_back(*desc);
      entries_.push_back({std::move(*desc), metric.kind, std::move(metric.value)});
    }
  }

  std::vector<std::shared_ptr<const Desc>> Describe() const override { return descs_; }

  // A refused counter does not end the loop, so the caller can get metrics and an error from the
  // same call.
  base::Error Collect(std::vector<CollectedMetric>& out) const override {
    base::Error errors;
    for (const Entry& entry : entries_) {
      const double value = entry.value();
      // A gauge takes any reading. For a counter the test is `value >= 0`, which is false for NaN
      // and so sends it to the error branch.
      if (entry.kind == FuncMetric::Kind::kGauge) {
        AppendMetric(out, entry.desc, GaugeValue{value});
      } else if (value >= 0) {
        AppendMetric(out, entry.desc, CounterValue{value, nullptr});
      } else {
        // Negative or NaN: no exposition format allows it in a counter.
        errors = base::Join(errors, base::Error::New(fmt::format("counter {} reads {}",
                                                                 entry.desc->name(), value)));
      }
    }
    return base::Wrap(errors, "lib prometheus FuncCollector Collect");
  }

 private:
  struct Entry {
    std::shared_ptr<const Desc> desc;
    FuncMetric::Kind kind;
    std::function<double()> value;
  };

  std::vector<std::shared_ptr<const Desc>> descs_;
  std::vector<Entry> entries_;
};

}  // namespace

std::shared_ptr<Collector> NewFuncCollector(std::vector<FuncMetric> metrics) {
  return std::make_shared<FuncCollector>(std::move(metrics));
}

}  // namespace lib::prometheus
