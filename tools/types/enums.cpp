#include "tools/types/enums.h"

namespace tools::types {

// Tests the three special types in turn; the rest, such as 0 or 9, fall through.
std::string_view ToString(ColumnType type) {
  if (type == ColumnTypeNumber) return "int";
  if (type == ColumnTypeDate) return "timestamp";
  if (type == ColumnTypeBoolean) return "bool";
  return "string";
}

}  // namespace tools::types
