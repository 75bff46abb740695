#pragma once

// The lists a plugin request may leave out (fields, columns), read as empty when it does.

#include <optional>
#include <vector>

namespace internal::file_json::plugin_use_case {

template <class T>
const std::vector<T>& ListOrEmpty(const std::optional<std::vector<T>>& list) {
  static const std::vector<T> kEmpty;
  return list ? *list : kEmpty;
}

}  // namespace internal::file_json::plugin_use_case
