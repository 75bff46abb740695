#include "tools/remote/plugin-client/data_type.h"

#include <cmath>

namespace tools::remote::plugin_client {
namespace {

// Walks arrays and objects recursively and changes values in place; integers, strings and flags
// fall through.
void NullNonFinite(boost::json::value& v) {
  if (v.is_double()) {
    if (!std::isfinite(v.get_double())) v.emplace_null();
  } else if (v.is_array()) {
    for (auto& element : v.get_array()) NullNonFinite(element);
  } else if (v.is_object()) {
    for (auto& member : v.get_object()) NullNonFinite(member.value());
  }
}

}  // namespace

[[nodiscard]] base::Result<std::string> MarshalJSON(DataType& rows) {
  if (rows) {
    for (auto& row : *rows) {
      for (auto& member : row) NullNonFinite(member.value());
    }
  }
  return base::ToJson(rows);
}

}  // namespace tools::remote::plugin_client

namespace base {

void JsonCodec<tools::remote::plugin_client::DataType>::Write(
    JsonWriter& w, const tools::remote::plugin_client::DataType& rows) {
  // Tested before absence, because Encoded() leaves the optional empty and its rows would
  // otherwise go out as null.
  if (!rows.encoded.empty()) {
    w.Raw(rows.encoded);
    return;
  }
  if (!rows) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& row : *rows) w.Object(row);
  w.EndArray();
}

Error JsonCodec<tools::remote::plugin_client::DataType>::Read(
    const boost::json::value& in, tools::remote::plugin_client::DataType& rows,
    JsonReadState& state) {
  // The cast picks the reader of the plain optional; passing `rows` itself would select this codec
  // again and recurse.
  return ReadJson(in, static_cast<std::optional<std::vector<tools::types::DataItem>>&>(rows),
                  state);
}

}  // namespace base
