#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/prometheus/collector.h"

namespace lib::prometheus {

// What every metric vector is built from.
struct Opts {
  std::string name;
  std::string help;
  Labels const_labels = {};
};

namespace metric_vec_internal {

// An unambiguous map key for a list of label values.
std::string KeyOf(std::span<const std::string_view> values);

// Fails when `values` do not fit the variable labels of `desc`.
base::Error CheckLabelValues(const Desc& desc, std::span<const std::string_view> values);

}  // namespace metric_vec_internal

// A collector of one metric per combination of variable label values (a "child"), created on
// first use and kept for the life of the vector. Looking a child up takes a shared lock on one
// of several shards; updating a child is lock-free, so callers may keep the child pointer.
template <class Child>
class MetricVec : public Collector {
 public:
  // The child for these label values, given in the order of the label names. Fails when their
  // number is wrong or one is not valid UTF-8. The child lives as long as the vector.
  [[nodiscard]] base::Result<Child*> WithLabelValues(std::span<const std::string_view> values);
  [[nodiscard]] base::Result<Child*> WithLabelValues(
      std::initializer_list<std::string_view> values) {
    return WithLabelValues(std::span(values.begin(), values.size()));
  }

  std::vector<std::shared_ptr<const Desc>> Describe() const override { return {desc_}; }
  base::Error Collect(std::vector<CollectedMetric>& out) const override;

 protected:
  MetricVec(std::shared_ptr<const Desc> desc, std::function<std::unique_ptr<Child>()> new_child)
      : desc_(std::move(desc)), new_child_(std::move(new_child)) {}

 private:
  struct Entry {
    std::vector<std::string> label_values;
    std::unique_ptr<Child> child;
  };
  struct Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<std::string, Entry> entries;
  };
  static constexpr std::size_t kShards = 16;

  std::shared_ptr<const Desc> desc_;
  std::function<std::unique_ptr<Child>()> new_child_;
  std::array<Shard, kShards> shards_;
};

template <class Child>
base::Result<Child*> MetricVec<Child>::WithLabelValues(std::span<const std::string_view> values) {
  std::string key = metric_vec_internal::KeyOf(values);
  Shard& shard = shards_[std::hash<std::string>{}(key) % kShards];
  {
    std::shared_lock lock(shard.mu);
    const auto found = shard.entries.find(key);
    if (found != shard.entries.end()) return found->second.child.get();
  }
  if (base::Error err = metric_vec_internal::CheckLabelValues(*desc_, values)) {
    return base::Fail(err);
  }
  std::unique_lock lock(shard.mu);
  Entry& entry = shard.entries[std::move(key)];
  if (entry.child == nullptr) {
    entry.label_values.assign(values.begin(), values.end());
    entry.child = new_child_();
  }
  return entry.child.get();
}

template <class Child>
base::Error MetricVec<Child>::Collect(std::vector<CollectedMetric>& out) const {
  for (const Shard& shard : shards_) {
    std::shared_lock lock(shard.mu);
    for (const auto& [key, entry] : shard.entries) {
      AppendMetric(out, desc_, entry.child->Value(), entry.label_values);
    }
  }
  return {};
}

}  // namespace lib::prometheus
