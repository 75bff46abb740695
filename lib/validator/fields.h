#pragma once

// Records declare the rules of their members once, as a table that the validator and the
// sanitiser both read:
//
//   template <> struct lib::validator::Fields<ExportToArchiveURI> {
//     using T = ExportToArchiveURI;
//     static constexpr std::string_view kName = "ExportToArchiveURI";
//     static constexpr auto kFields =
//         std::tuple{Field{"ArchiveIDUri", &T::ArchiveIDUri},
//                    Field{"page_name", &T::NewPageName, "required,gt=0"}};
//   };
//
// kName starts every error path. Each entry gives the member's name in error paths (its JSON,
// form or path-parameter key; the member's own name when it has none), the member, its
// validation rules and its sanitiser modifiers. Members that are records with a table, and
// optionals and lists of such records, are walked as well, whether or not they have an entry of
// their own. A type without a table has nothing to validate or sanitise.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/type_traits.h"

namespace lib::validator {

template <class Record, class Member>
struct Field {
  std::string_view name;
  Member Record::*member;
  std::string_view binding = {};  // validation rules, "required,gt=0"
  std::string_view mod = {};      // sanitiser modifiers, "trim,lcase"
};
template <class Record, class Member>
Field(const char*, Member Record::*) -> Field<Record, Member>;
template <class Record, class Member>
Field(const char*, Member Record::*, const char*) -> Field<Record, Member>;
template <class Record, class Member>
Field(const char*, Member Record::*, const char*, const char*) -> Field<Record, Member>;

template <class T>
struct Fields;

template <class T>
concept HasFields = requires {
  Fields<T>::kFields;
};

namespace fields_internal {

using base::IsOptional;
using base::IsVector;

// Whether a value of type T can hold a record with a table somewhere inside.
template <class T>
constexpr bool HoldsRecords() {
  if constexpr (HasFields<T>) {
    return true;
  } else if constexpr (IsOptional<T>::value || IsVector<T>::value) {
    return HoldsRecords<typename T::value_type>();
  } else {
    return false;
  }
}

// Extends an error path for as long as it lives: ".name" for a member, "[i]" for an element.
class PathScope {
 public:
  PathScope(std::string& path, std::string_view name) : path_(path), size_(path.size()) {
    path_ += '.';
    path_ += name;
  }
  PathScope(std::string& path, std::size_t index) : path_(path), size_(path.size()) {
    path_ += '[';
    path_ += std::to_string(index);
    path_ += ']';
  }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;
  ~PathScope() { path_.resize(size_); }

 private:
  std::string& path_;
  std::size_t size_;
};

template <class T, class Visit>
base::Error WalkRecord(T& record, std::string& path, const Visit& visit);

// Walks into the records that `value` holds.
template <class T, class Visit>
base::Error Descend(T& value, std::string& path, const Visit& visit) {
  using V = std::remove_const_t<T>;
  if constexpr (HasFields<V>) {
    return WalkRecord(value, path, visit);
  } else if constexpr (IsOptional<V>::value && HoldsRecords<V>()) {
    if (value) return Descend(*value, path, visit);
  } else if constexpr (IsVector<V>::value && HoldsRecords<V>()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      PathScope scope(path, i);
      if (base::Error err = Descend(value[i], path, visit)) return err;
    }
  }
  return {};
}

// Calls visit(member, field, path) for every table entry of `record` and of the records inside
// it, each member before the records it holds, until one call fails.
template <class T, class Visit>
base::Error WalkRecord(T& record, std::string& path, const Visit& visit) {
  base::Error err;
  const auto walk_member = [&](const auto& field) {
    auto& member = record.*field.member;
    PathScope scope(path, field.name);
    err = visit(member, field, std::as_const(path));
    if (!err) err = Descend(member, path, visit);
    return !err;
  };
  std::apply([&](const auto&... field) { static_cast<void>((walk_member(field) && ...)); },
             Fields<std::remove_const_t<T>>::kFields);
  return err;
}

}  // namespace fields_internal
}  // namespace lib::validator
