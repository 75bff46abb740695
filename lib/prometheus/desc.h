#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "lib/prometheus/labels.h"

namespace lib::prometheus {

// Describes the metrics a collector reports under one name: help text, constant labels (the
// same on every metric) and the names of the variable labels (whose values tell the metrics
// apart). Immutable; shared by a collector and everything it reports.
class Desc {
 public:
  // Fails when the metric name or a label name is invalid, a constant label value is not UTF-8,
  // or a label name occurs twice.
  [[nodiscard]] static base::Result<std::shared_ptr<const Desc>> New(
      std::string name, std::string help, Labels const_labels,
      std::vector<std::string> variable_labels);

  const std::string& name() const { return name_; }
  const std::string& help() const { return help_; }
  const Labels& const_labels() const { return const_labels_; }
  const std::vector<std::string>& variable_labels() const { return variable_labels_; }

  // The same descriptor with `labels` added to the constant labels; fails as New does, notably
  // when a name is already taken.
  [[nodiscard]] base::Result<std::shared_ptr<const Desc>> WithConstLabels(
      const Labels& labels) const;

  // Tells descriptors apart: the name and the constant label pairs.
  const std::string& id() const { return id_; }
  // What all descriptors of one name must share: the help text and the set of label names.
  const std::string& dimensions() const { return dimensions_; }

  // For messages: Desc{name="x", help="...", constLabels={a="b"}, variableLabels=[c, d]}.
  std::string Text() const;

 private:
  Desc() = default;

  std::string name_;
  std::string help_;
  Labels const_labels_;
  std::vector<std::string> variable_labels_;
  std::string id_;
  std::string dimensions_;
};

// A descriptor without labels for a metric fixed in code. An invalid one is a programming fault:
// it throws.
std::shared_ptr<const Desc> NewFixedDesc(std::string name, std::string help);

}  // namespace lib::prometheus
