/*
 * Keeps a running sum and count per set of label values, with two atomics that Observe adds to and
 * Value reads.
 */
#include "lib/prometheus/summary.h"

#include <fmt/format.h>

#include <algorithm>

namespace lib::prometheus {

void Summary::Observe(double value) {
  // Relaxed order is enough: the additions are atomic, so none is lost, and no other data is
  // published through them.
  sum_.fetch_add(value, std::memory_order_relaxed);
  count_.fetch_add(1, std::memory_order_relaxed);
}

SummaryValue Summary::Value() const {
  return SummaryValue{sum_.load(std::memory_order_relaxed), count_.load(std::memory_order_relaxed)};
}

base::Result<std::shared_ptr<SummaryVec>> SummaryVec::New(Opts opts,
                                                          std::vector<std::string> label_names) {
  // Checked before Desc::New, because the name and labels are moved away there and the message
  // still needs the name.
  if (opts.const_labels.contains("quantile") ||
      std::ranges::find(label_names, "quantile") != label_names.end()) {
    return base::Fail(base::Error::New(fmt::format(
        "lib prometheus SummaryVec New {}: \"quantile\" is a reserved label name", opts.name)));
  }
  auto desc = Desc::New(std::move(opts.name), std::move(opts.help), std::move(opts.const_labels),
                        std::move(label_names));
  if (!desc) return base::Fail(base::Wrap(desc.error(), "lib prometheus SummaryVec New"));
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<SummaryVec>(new SummaryVec(std::move(*desc)));
}

SummaryVec::SummaryVec(std::shared_ptr<const Desc> desc)
    : MetricVec(std::move(desc), [] { return std::make_unique<Summary>(); }) {}

}  // namespace lib::prometheus
