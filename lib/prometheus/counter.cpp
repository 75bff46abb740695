/*
 * Keeps a counter as one atomic double and a slot for its latest exemplar, and builds CounterVec
 * on MetricVec with a factory for new counters.
 */
#include "lib/prometheus/counter.h"

#include <fmt/format.h>

#include <stdexcept>

namespace lib::prometheus {

void Counter::Add(double delta) {
  if (delta < 0) {
    throw std::invalid_argument(fmt::format("Counter Add: negative delta {}", delta));
  }
  value_.fetch_add(delta, std::memory_order_relaxed);
}

base::Error Counter::AddWithExemplar(double delta, Labels exemplar) {
  // Adding first keeps the increment when the exemplar is invalid, and a negative delta throws
  // before an exemplar is made.
  Add(delta);
  auto made = NewExemplar(std::move(exemplar), delta);
  if (!made) return base::Wrap(made.error(), "lib prometheus Counter AddWithExemplar");
  exemplar_.Store(std::move(*made));
  return {};
}

CounterValue Counter::Value() const {
  // Two separate loads: during concurrent updates the exemplar may belong to a different update
  // than the last one in the total.
  return CounterValue{value_.load(std::memory_order_relaxed), exemplar_.Load()};
}

base::Result<std::shared_ptr<CounterVec>> CounterVec::New(Opts opts,
                                                          std::vector<std::string> label_names) {
  auto desc = Desc::New(std::move(opts.name), std::move(opts.help), std::move(opts.const_labels),
                        std::move(label_names));
  if (!desc) return base::Fail(base::Wrap(desc.error(), "lib prometheus CounterVec New"));
  // std::make_shared cannot reach the private constructor.
  return std::shared_ptr<CounterVec>(new CounterVec(std::move(*desc)));
}

CounterVec::CounterVec(std::shared_ptr<const Desc> desc)
    : MetricVec(std::move(desc), [] { return std::make_unique<Counter>(); }) {}

}  // namespace lib::prometheus
