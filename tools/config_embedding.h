#pragma once

#include <boost/json/value.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fields.h"

namespace tools {

// The configuration loader, embedded as the first member of a configuration record. It fills the
// record from three layers, lowest first: the values already in the record (its defaults), a
// file whose format follows its extension (json, yaml or yml), and environment variables named
// PREFIX_SECTION_KEY. Keys match without regard to case; unknown keys are ignored; an environment
// variable set to the empty text counts as set. Values convert to the member's type where the text
// allows it (decimal text to numbers, true/false/1/0 to booleans, numbers to text, empty text to
// zero or false).
//
// A file that cannot be read or parsed is logged and skipped. A value that cannot be converted
// fails Init with "tools ConfigEmbedding Init Unmarshal failed: <why>"; the caller decides how to
// stop. The record must have a field table whose first member is the embedding.
class ConfigEmbedding {
 public:
  template <class Record>
  [[nodiscard]] base::Error Init(std::string_view path, Record& record,
                                 std::string_view env_prefix) {
    envPrefix = env_prefix;
    auto defaults = base::ParseJson(base::ToJson(record));
    if (!defaults) return defaults.error();
    return Load(path, std::move(*defaults), [&record](const boost::json::value& merged) {
      return base::ReadJson(merged, record, base::JsonDecoding::kWeak);
    });
  }

 private:
  using Fill = std::function<base::Error(const boost::json::value&)>;
  base::Error Load(std::string_view path, boost::json::value settings, const Fill& fill);

  std::string envPrefix;
};

}  // namespace tools

// The embedding appears in the record's map as an empty object and reads nothing.
template <>
struct base::JsonCodec<tools::ConfigEmbedding> {
  static void Write(JsonWriter& w, const tools::ConfigEmbedding&) {
    w.BeginObject();
    w.EndObject();
  }
  static Error Read(const boost::json::value&, tools::ConfigEmbedding&, JsonReadState&) {
    return {};
  }
};
