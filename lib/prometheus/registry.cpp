/*
 * Keeps the registered collectors and merges what they report into sorted metric families.
 * Register checks a collector's descriptors against those known and stores both in an Entry;
 * Gather runs each collector, checks its metrics against the entry's descriptors and files them
 * through AddToFamily. The mutex guards the id set, the dimension map and the entry list, and is
 * held just for that bookkeeping, not while a collector's Describe or Collect runs.
 */
#include "lib/prometheus/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace lib::prometheus {

const base::Error kAlreadyRegistered = base::Error::New("duplicate metrics collector registration");

namespace {

using Families = std::map<std::string, MetricFamily, std::less<>>;

base::Error Inconsistent(const CollectedMetric& metric, std::string_view why) {
  return base::Error::New(fmt::format("collected metric {}: {}", metric.desc->Text(), why));
}

// Files `metric` under its family, checking it against its descriptor and the family.
base::Error AddToFamily(CollectedMetric metric, Families& families) {
  const Desc& desc = *metric.desc;
  if (metric.label_values.size() != desc.variable_labels().size()) {
    return Inconsistent(
        metric, fmt::format("{} label values for {} variable labels", metric.label_values.size(),
                            desc.variable_labels().size()));
  }
  Labels labels = desc.const_labels();
  for (std::size_t i = 0; i < metric.label_values.size(); ++i) {
    if (!IsValidLabelValue(metric.label_values[i])) {
      return Inconsistent(metric, "a label value is not valid UTF-8");
    }
    labels.emplace(desc.variable_labels()[i], std::move(metric.label_values[i]));
  }
  // The first metric to arrive fixes the family's type. A new family always receives that metric
  // below, so none ends up empty.
  auto [it, created] = families.try_emplace(desc.name());
  MetricFamily& family = it->second;
  if (created) {
    family.name = desc.name();
    family.help = desc.help();
    family.type = TypeOf(metric.value);
  } else if (family.type != TypeOf(metric.value)) {
    // The label values are moved out by now, but Inconsistent reads just the descriptor.
    return Inconsistent(metric, "its type differs from that of other metrics with its name");
  }
  family.metrics.push_back(Metric{std::move(labels), std::move(metric.value)});
  return {};
}

}  // namespace

base::Error Registry::Register(std::shared_ptr<Collector> collector) {
  if (collector == nullptr) throw std::invalid_argument("Registry Register: collector is nil!");
  auto entry = std::make_shared<Entry>();
  entry->descs = collector->Describe();
  entry->collector = std::move(collector);
  if (entry->descs.empty()) {
    return base::Error::New("lib prometheus Registry Register: the collector describes no metrics");
  }

  std::lock_guard lock(mu_);
  // New ids and dimensions are staged here and merged after the loop, so a refusal halfway leaves
  // the registry as it was.
  std::set<std::string> new_ids;
  std::map<std::string, std::string> new_dimensions;
  for (const auto& desc : entry->descs) {
    // The failed insert catches a descriptor that this collector lists twice.
    if (desc_ids_.contains(desc->id()) || !new_ids.insert(desc->id()).second) {
      return base::Wrap(
          kAlreadyRegistered,
          fmt::format("lib prometheus Registry Register: {} is already registered", desc->Text()));
    }
    // `known` may point into either map. For a name new to the registry the first descriptor is
    // compared with itself and passes, and a later one of the same name in this collector is
    // compared with that first one.
    auto known = dimensions_by_name_.find(desc->name());
    if (known == dimensions_by_name_.end()) {
      known = new_dimensions.try_emplace(desc->name(), desc->dimensions()).first;
    }
    if (known->second != desc->dimensions()) {
      return base::Error::New(fmt::format(
          "lib prometheus Registry Register: {} differs in help text or label names from a "
          "descriptor of the same name",
          desc->Text()));
    }
  }
  desc_ids_.merge(new_ids);
  dimensions_by_name_.merge(new_dimensions);
  entries_.push_back(std::move(entry));
  return {};
}

base::Result<std::vector<MetricFamily>> Registry::Gather() const {
  // The copied shared pointers keep the entries alive and let Register go on while collectors run;
  // a collector registered meanwhile shows up at the next Gather.
  std::vector<std::shared_ptr<const Entry>> entries;
  {
    std::lock_guard lock(mu_);
    entries = entries_;
  }

  Families families;
  base::Error errors;
  for (const auto& entry : entries) {
    std::vector<CollectedMetric> collected;
    errors = base::Join(errors, entry->collector->Collect(collected));
    for (CollectedMetric& metric : collected) {
      // Compares pointers, not contents: an equal descriptor built anew is refused.
      if (std::ranges::find(entry->descs, metric.desc) == entry->descs.end()) {
        errors = base::Join(errors, Inconsistent(metric, "its collector does not describe it"));
        continue;
      }
      errors = base::Join(errors, AddToFamily(std::move(metric), families));
    }
  }

  std::vector<MetricFamily> result;
  result.reserve(families.size());
  for (auto& [name, family] : families) {
    // Sorting fixes the output order and brings equal label sets together: a, b, a becomes a, a,
    // b, which adjacent_find needs to see the pair.
    std::ranges::sort(family.metrics, {}, &Metric::labels);
    const auto twin = std::ranges::adjacent_find(family.metrics, {}, &Metric::labels);
    if (twin != family.metrics.end()) {
      errors = base::Join(
          errors, base::Error::New(fmt::format(
                      "collected metric {} was collected twice with the same labels", name)));
    }
    result.push_back(std::move(family));
  }
  // One error discards the families too, so a single failing collector fails the whole Gather. The
  // loops above carry on after an error so that this one also covers the other collectors.
  if (errors) return base::Fail(base::Wrap(errors, "lib prometheus Registry Gather"));
  return result;
}

}  // namespace lib::prometheus
