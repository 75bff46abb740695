/*
 * Holds the parts of MetricVec that do not depend on the child type: building a map key from label
 * values and checking the values against a description. WithLabelValues builds the key first and
 * runs the check only when no child is found.
 */
#include "lib/prometheus/metric_vec.h"

#include <fmt/format.h>

#include <cstddef>

namespace lib::prometheus::metric_vec_internal {

std::string KeyOf(std::span<const std::string_view> values) {
  std::string key;
  for (std::string_view value : values) {
    // A length prefix keeps ("a,b") and ("a", "b") apart whatever the values contain.
    const std::size_t size = value.size();
    // With an 8-byte size_t, ("a,b") takes 11 bytes and ("a", "b") takes 18.
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key.append(value);
  }
  return key;
}

base::Error CheckLabelValues(const Desc& desc, std::span<const std::string_view> values) {
  // Must precede the loop, which uses positions in `values` to index variable_labels().
  if (values.size() != desc.variable_labels().size()) {
    return base::Error::New(fmt::format("{}: {} label values given for {} variable labels",
                                        desc.Text(), values.size(), desc.variable_labels().size()));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!IsValidLabelValue(values[i])) {
      return base::Error::New(fmt::format("{}: the value of label {} is not valid UTF-8",
                                          desc.Text(), desc.variable_labels()[i]));
    }
  }
  return {};
}

}  // namespace lib::prometheus::metric_vec_internal
