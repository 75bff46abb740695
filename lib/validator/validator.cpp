/*
 * Checks single field values against rule lists such as "required,gt=0" and renders the outcome as
 * text. Check looks each name up in rules_, which the constructor seeds and RegisterValidation
 * extends, and calls the rule with the value and the text after "=". Two kinds of failure stay
 * apart: a value that breaks a rule is added to `broken`, while an unknown rule or unusable
 * parameter comes back as the error.
 */
#include "lib/validator/validator.h"

#include <fmt/format.h>

#include <charconv>

#include "base/utf8.h"

namespace lib::validator {
namespace {

// Merges lambdas into one visitor. A non-template overload beats the `auto` one on an equal match,
// so bool, List and Record keep their own branches and `auto` takes the numbers.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

template <class Number>
[[nodiscard]] base::Result<Number> ParseParam(std::string_view rule, std::string_view param) {
  Number out{};
  const auto [end, ec] = std::from_chars(param.data(), param.data() + param.size(), out);
  // The whole parameter must be consumed: for an integer, "1.5" stops at the "." and fails, as
  // does a value out of Number's range.
  if (ec != std::errc() || end != param.data() + param.size() || param.empty()) {
    return base::Fail(base::Error::New(
        fmt::format("validator: parameter \"{}\" of rule {} is not a number", param, rule)));
  }
  return out;
}

// Characters of `text`; a byte that is not part of valid UTF-8 counts as one.
std::size_t CountCodePoints(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    char32_t code = 0;
    const std::size_t length = base::DecodeUtf8(text, code);
    // Dropping at least one byte lets the loop end on invalid input.
    text.remove_prefix(length == 0 ? 1 : length);
    ++count;
  }
  return count;
}

[[nodiscard]] base::Result<bool> Required(const FieldValue& value, std::string_view) {
  return std::visit(
      Overloaded{[](std::string_view text) { return !text.empty(); }, [](bool b) { return b; },
                 [](List list) { return list.size != 0; }, [](Record) { return true; },
                 [](auto number) { return number != 0; }},
      value);
}

// Compares text by its characters, a list by its size and a number by its value, parsing the limit
// as the type compared. The two-byte "é" counts as 1, so it breaks gt=1.
[[nodiscard]] base::Result<bool> GreaterThan(const FieldValue& value, std::string_view param) {
  const auto than = [&]<class Number>(Number n) -> base::Result<bool> {
    auto limit = ParseParam<Number>("gt", param);
    if (!limit) return base::Fail(limit.error());
    return n > *limit;
  };
  const auto cannot = [](std::string_view kind) -> base::Result<bool> {
    return base::Fail(
        base::Error::New(fmt::format("validator: rule gt does not apply to {}", kind)));
  };
  return std::visit(
      Overloaded{[&](std::string_view text) {
                   return than(static_cast<std::int64_t>(CountCodePoints(text)));
                 },
                 [&](List list) { return than(static_cast<std::int64_t>(list.size)); },
                 [&](bool) { return cannot("a bool"); }, [&](Record) { return cannot("a record"); },
                 [&](auto number) { return than(number); }},
      value);
}

}  // namespace

// Empty text gives an engaged empty string; nullopt is kept for lists and records.
std::optional<std::string> TextOf(const FieldValue& value) {
  return std::visit(
      Overloaded{
          [](std::string_view text) -> std::optional<std::string> { return std::string(text); },
          [](bool b) -> std::optional<std::string> { return b ? "true" : "false"; },
          [](List) -> std::optional<std::string> { return std::nullopt; },
          [](Record) -> std::optional<std::string> { return std::nullopt; },
          [](auto number) -> std::optional<std::string> { return fmt::format("{}", number); }},
      value);
}

std::string ValidationErrors::Text() const {
  std::string out;
  for (const FieldError& error : errors) {
    if (!out.empty()) out += "; ";
    out += fmt::format("{} breaks rule {}", error.path, error.rule);
    if (!error.param.empty()) out += fmt::format("={}", error.param);
  }
  return out;
}

Validator::Validator() {
  rules_.emplace("required", Required);
  rules_.emplace("gt", GreaterThan);
}

base::Error Validator::RegisterValidation(std::string name, Rule rule) {
  // Check splits at "," and "=", so a name holding either could never be looked up.
  if (name.empty() || name.find_first_of(",=") != std::string::npos) {
    return base::Error::New(fmt::format("validator: invalid rule name \"{}\"", name));
  }
  if (!rule) return base::Error::New(fmt::format("validator: rule {} has no function", name));
  if (rules_.contains(name)) {
    return base::Error::New(fmt::format("validator: rule {} exists already", name));
  }
  rules_.emplace(std::move(name), std::move(rule));
  return {};
}

// Stops at the first broken rule, so one call adds at most one entry: empty text under
// "required,gt=0" is reported for `required` alone.
base::Error Validator::Check(const std::string& path, std::string_view binding,
                             const std::optional<FieldValue>& value,
                             std::vector<FieldError>& broken) const {
  while (!binding.empty()) {
    const std::size_t comma = binding.find(',');
    const std::string_view text = binding.substr(0, comma);
    binding.remove_prefix(comma == std::string_view::npos ? binding.size() : comma + 1);
    if (text.empty()) continue;
    const std::size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    const std::string_view param =
        equals == std::string_view::npos ? std::string_view() : text.substr(equals + 1);
    const auto rule = rules_.find(name);
    if (rule == rules_.end()) {
      return base::Error::New(fmt::format("validator: unknown rule {} on {}", name, path));
    }
    // An absent value breaks whichever rule comes first, gt included, without the rule being
    // called. The lookup comes before this, so an unknown rule is an error even then.
    bool kept = false;
    if (value) {
      auto result = rule->second(*value, param);
      if (!result) return base::Wrap(result.error(), fmt::format("validator: {}", path));
      kept = *result;
    }
    if (!kept) {
      broken.push_back({path, std::string(name), std::string(param)});
      return {};
    }
  }
  return {};
}

}  // namespace lib::validator
