/*
 * Plain records that describe a query, with the tables that bind their members to JSON keys. Rule
 * is the root: its optional lists hold the column, sort and filter records, and a filter can hold
 * further filters. Nothing here checks or interprets the values. A new member also needs an entry
 * in the matching table to take part in the JSON form.
 */
#pragma once

// The query rules of an aggregate request. This connector carries them but never reads them.

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json_fields.h"

namespace tools::types {

struct RuleColumn {
  std::string Name;
  std::string As;   // alias
  std::string Fun;  // function
};

struct RuleSort {
  std::string Name;
  std::int64_t Direction = 0;
};

// One filter; filters nest through Child.
struct RuleFilter {
  std::string Name;
  std::string Action;
  // Any JSON value, such as a number, a text or a list, kept in its parsed form.
  boost::json::value Value;
  std::string Logical;  // logical operator
  // Gathers filters into one logical group again after the group was split over the Rule
  // records of joined datasets.
  std::string GroupUid;
  // The vector makes the nesting possible: RuleFilter is still incomplete here, so it could not
  // hold another RuleFilter directly.
  std::optional<std::vector<RuleFilter>> Child;
};

// Each member is optional, so a part that was not given stays distinct from an empty list, an
// empty text or a limit of 0.
struct Rule {
  std::optional<std::vector<std::string>> TableName;
  std::optional<std::string> ForeignKey;
  std::optional<std::vector<std::string>> JoinTable;
  std::optional<std::string> JoinColumn;
  std::optional<std::string> JoinType;
  std::optional<std::vector<std::string>> Group;
  std::optional<std::vector<RuleColumn>> Column;
  std::optional<std::vector<RuleSort>> Sort;
  std::optional<std::vector<RuleFilter>> Filter;
  std::optional<std::vector<std::string>> Select;
  std::optional<std::int64_t> Limit;
  std::optional<std::int64_t> Offset;
};

}  // namespace tools::types

namespace base {

template <>
struct JsonFields<tools::types::RuleColumn> {
  using T = tools::types::RuleColumn;
  static constexpr auto kFields =
      std::tuple{Field{"name", &T::Name}, Field{"as", &T::As}, Field{"fun", &T::Fun}};
};

template <>
struct JsonFields<tools::types::RuleSort> {
  using T = tools::types::RuleSort;
  static constexpr auto kFields =
      std::tuple{Field{"name", &T::Name}, Field{"direction", &T::Direction}};
};

// The child entry leads back to this same table, so nested filters use the same keys at each
// depth.
template <>
struct JsonFields<tools::types::RuleFilter> {
  using T = tools::types::RuleFilter;
  static constexpr auto kFields = std::tuple{
      Field{"name", &T::Name},       Field{"action", &T::Action},      Field{"value", &T::Value},
      Field{"logical", &T::Logical}, Field{"group_uid", &T::GroupUid}, Field{"child", &T::Child}};
};

template <>
struct JsonFields<tools::types::Rule> {
  using T = tools::types::Rule;
  // The keys are spelled out apart from the member names, so renaming a member leaves the JSON
  // unchanged, while reordering the entries changes the order in which keys are written.
  static constexpr auto kFields =
      std::tuple{Field{"table_name", &T::TableName}, Field{"foreign_key", &T::ForeignKey},
                 Field{"join_table", &T::JoinTable}, Field{"join_column", &T::JoinColumn},
                 Field{"join_type", &T::JoinType},   Field{"group", &T::Group},
                 Field{"column", &T::Column},        Field{"sort", &T::Sort},
                 Field{"filter", &T::Filter},        Field{"select", &T::Select},
                 Field{"limit", &T::Limit},          Field{"offset", &T::Offset}};
};

}  // namespace base
