/*
 * Builds immutable metric descriptors. New fills an instance, validates it and then derives two
 * strings from it: the key that identifies the descriptor and the dimensions that descriptors of
 * one name must share. WithConstLabels goes back through New with the merged labels, so the checks
 * run again and both strings are derived afresh.
 */
#include "lib/prometheus/desc.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>

namespace lib::prometheus {
namespace {

// Separates the parts of identifying keys; 0xFF never occurs in UTF-8 text.
constexpr char kSeparator = '\xff';

}  // namespace

base::Result<std::shared_ptr<const Desc>> Desc::New(std::string name, std::string help,
                                                    Labels const_labels,
                                                    std::vector<std::string> variable_labels) {
  std::shared_ptr<Desc> desc(new Desc());
  desc->name_ = std::move(name);
  desc->help_ = std::move(help);
  desc->const_labels_ = std::move(const_labels);
  desc->variable_labels_ = std::move(variable_labels);
  // The fields are set before any check runs, so that Text() can show the rejected descriptor in
  // the message.
  const auto fail = [&desc](std::string_view why) {
    return base::Fail(base::Error::New(fmt::format("{}: {}", desc->Text(), why)));
  };

  if (!IsValidMetricName(desc->name_)) return fail("invalid metric name");
  if (base::Error err = ValidateLabels(desc->const_labels_)) return fail(err.Text());
  // Constant and variable names go into one set, so a variable label that repeats a constant one
  // fails too. The views point into desc's own strings, which must not change while the set is in
  // use.
  std::set<std::string_view> names;
  for (const auto& [label, value] : desc->const_labels_) names.insert(label);
  for (const std::string& label : desc->variable_labels_) {
    if (!IsValidLabelName(label)) return fail(fmt::format("invalid label name \"{}\"", label));
    if (!names.insert(label).second) return fail(fmt::format("duplicate label name \"{}\"", label));
  }

  // Name x with a="b" gives x, 0xFF, a, 0xFF, b. Without separators, a="bc" and ab="c" would share
  // a key.
  desc->id_ = desc->name_;
  for (const auto& [label, value] : desc->const_labels_) {
    desc->id_ += fmt::format("{}{}{}{}", kSeparator, label, kSeparator, value);
  }
  // The set is sorted and mixes both kinds of label, so neither the declared order nor the split
  // into constant and variable matters: constant b with variable a yields the same text as
  // constant a with variable b.
  desc->dimensions_ = desc->help_;
  for (std::string_view label : names) {
    desc->dimensions_ += kSeparator;
    desc->dimensions_ += label;
  }
  return desc;
}

base::Result<std::shared_ptr<const Desc>> Desc::WithConstLabels(const Labels& labels) const {
  Labels merged = const_labels_;
  for (const auto& [label, value] : labels) {
    // A name that is already present fails even when both values are equal.
    if (!merged.emplace(label, value).second) {
      return base::Fail(
          base::Error::New(fmt::format("{}: constant label \"{}\" is already set", Text(), label)));
    }
  }
  return New(name_, help_, std::move(merged), variable_labels_);
}

std::string Desc::Text() const {
  std::vector<std::string> pairs;
  for (const auto& [label, value] : const_labels_)
    pairs.push_back(fmt::format("{}={:?}", label, value));
  return fmt::format("Desc{{name={:?}, help={:?}, constLabels={{{}}}, variableLabels=[{}]}}", name_,
                     help_, fmt::join(pairs, ", "), fmt::join(variable_labels_, ", "));
}

std::shared_ptr<const Desc> NewFixedDesc(std::string name, std::string help) {
  return Desc::New(std::move(name), std::move(help), {}, {}).value();
}

}  // namespace lib::prometheus
