#pragma once

// Checks request records against the rules their field tables declare (see fields.h).
//
// A rule is a name with an optional parameter after "=", and a member's rules are separated by
// commas ("required,gt=0"). They are checked in order; the first broken rule of a member is
// reported and the member's later rules are skipped. Built-in rules:
//   required  the value is not zero: non-empty text or list, a number other than 0, true, a
//             present optional; a record always has a value
//   gt=N      numbers: value > N; text: more than N characters (code points); lists: more than
//             N elements
// An absent optional breaks whichever rule comes first. Other rules are registered by name.
//
// After construction and registration a Validator is only read, so it may be shared by threads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/error.h"
#include "lib/validator/fields.h"

namespace lib::validator {

// What a rule sees of a member: lists show their length, records nothing.
struct List {
  std::size_t size = 0;
};
struct Record {};
using FieldValue =
    std::variant<std::string_view, std::int64_t, std::uint64_t, double, bool, List, Record>;

// The value as text: text itself, numbers in decimal, booleans as true or false; nullopt for
// lists and records.
std::optional<std::string> TextOf(const FieldValue& value);

// Whether `value` keeps the rule with parameter `param` (empty when none); an error when the rule
// cannot be applied to such a value or parameter.
using Rule = std::function<base::Result<bool>(const FieldValue& value, std::string_view param)>;

// One broken rule.
struct FieldError {
  std::string path;  // "Record.items[2].name": the record's name, members by their names
  std::string rule;
  std::string param;
};

// The payload of a validation failure: every broken rule, in table order.
struct ValidationErrors {
  std::vector<FieldError> errors;
  std::string Text() const;
};

class Validator {
 public:
  // A validator with the built-in rules.
  Validator();

  // Adds a rule; fails when the name is empty, holds "," or "=", or is taken.
  base::Error RegisterValidation(std::string name, Rule rule);

  // Checks `record` and the records inside it. Broken rules give an error whose payload is
  // ValidationErrors; a rule that is unknown or cannot be applied gives a plain error. A type
  // without a table is valid.
  template <class T>
  base::Error Struct(const T& record) const;

 private:
  // Checks the rules `binding` of the member at `path` whose value is `value` (nullopt: absent).
  base::Error Check(const std::string& path, std::string_view binding,
                    const std::optional<FieldValue>& value, std::vector<FieldError>& broken) const;

  std::map<std::string, Rule, std::less<>> rules_;
};

namespace validator_internal {

template <class T>
std::optional<FieldValue> Describe(const T& value) {
  using namespace fields_internal;
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return FieldValue(std::string_view(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    return FieldValue(value);
  } else if constexpr (std::is_enum_v<T>) {
    return Describe(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return FieldValue(static_cast<std::int64_t>(value));
  } else if constexpr (std::is_integral_v<T>) {
    return FieldValue(static_cast<std::uint64_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return FieldValue(static_cast<double>(value));
  } else if constexpr (IsOptional<T>::value) {
    if (!value) return std::nullopt;
    return Describe(*value);
  } else if constexpr (IsVector<T>::value) {
    return FieldValue(List{value.size()});
  } else {
    return FieldValue(Record{});
  }
}

}  // namespace validator_internal

template <class T>
base::Error Validator::Struct(const T& record) const {
  if constexpr (!HasFields<T>) {
    return {};
  } else {
    std::vector<FieldError> broken;
    std::string path(Fields<T>::kName);
    const auto check = [&](const auto& member, const auto& field, const std::string& at) {
      if (field.binding.empty()) return base::Error();
      return Check(at, field.binding, validator_internal::Describe(member), broken);
    };
    if (base::Error err = fields_internal::WalkRecord(record, path, check)) return err;
    if (broken.empty()) return {};
    return base::Error::Of(ValidationErrors{std::move(broken)});
  }
}

}  // namespace lib::validator
