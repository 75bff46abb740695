#pragma once

// A list of rows with a writer of its own, used wherever rows go out (DataChunk::Data,
// GetRowsResponse::Rows).

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_fields.h"
#include "tools/types/tabular.h"

namespace tools::remote::plugin_client {

// Rows that may be absent: absent is written as null, present but empty as []. Each row is an
// object with its keys in ascending byte order ("0", "1", "10", "2").
//
// A source that writes its rows while it reads them hands them over already encoded instead: the
// JSON array, written as it is (and read back as rows).
struct DataType : std::optional<std::vector<types::DataItem>> {
  using optional::optional;

  static DataType Encoded(std::string json_array) {
    DataType rows;
    rows.encoded = std::move(json_array);
    return rows;
  }

  std::string encoded;  // when not empty, the rows in their JSON form
};

// The JSON text of `rows`. NaN and the infinities have no JSON form: every such number, at any
// depth of a row, is replaced by null in `rows` itself, so the caller sees the change. The
// writer has a form for every value left, so no error comes back at present.
[[nodiscard]] base::Result<std::string> MarshalJSON(DataType& rows);

}  // namespace tools::remote::plugin_client

namespace base {

template <>
struct JsonCodec<tools::remote::plugin_client::DataType> {
  static void Write(JsonWriter& w, const tools::remote::plugin_client::DataType& rows);
  // null reads as absent; anything but an array of objects is an error.
  static Error Read(const boost::json::value& in, tools::remote::plugin_client::DataType& rows,
                    JsonReadState& state);
};

}  // namespace base
