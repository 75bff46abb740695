/*
 * Checks metric names, label names and label values by scanning them once from the front.
 * ValidateLabels applies the two label rules to a whole set and reports the first failure in name
 * order, as Labels is a sorted map.
 */
#include "lib/prometheus/labels.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace lib::prometheus {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsValidMetricName(std::string_view name) {
  // The empty test must come first, since front() on an empty view is undefined.
  if (name.empty() || IsDigit(name.front())) return false;
  for (char c : name) {
    if (!IsAsciiLetter(c) && !IsDigit(c) && c != '_' && c != ':') return false;
  }
  return true;
}

bool IsValidLabelName(std::string_view name) {
  if (name.empty() || IsDigit(name.front()) || name.starts_with("__")) return false;
  for (char c : name) {
    if (!IsAsciiLetter(c) && !IsDigit(c) && c != '_') return false;
  }
  return true;
}

bool IsValidLabelValue(std::string_view value) {
  char32_t code = 0;
  while (!value.empty()) {
    // n is the number of bytes to drop for this code point, 0 meaning invalid. An empty value
    // never gets here and is valid.
    const std::size_t n = base::DecodeUtf8(value, code);
    if (n == 0) return false;
    value.remove_prefix(n);
  }
  return true;
}

base::Error ValidateLabels(const Labels& labels) {
  for (const auto& [name, value] : labels) {
    if (!IsValidLabelName(name)) {
      return base::Error::New(fmt::format("invalid label name \"{}\"", name));
    }
    if (!IsValidLabelValue(value)) {
      return base::Error::New(fmt::format("label {} has a value that is not valid UTF-8", name));
    }
  }
  return {};
}

}  // namespace lib::prometheus
