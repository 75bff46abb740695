#pragma once

// Records declare their JSON form once, as a field table; one generic reader and writer serve
// all of them:
//
//   template <> struct base::JsonFields<ColumnInfo> {
//     static constexpr auto kFields = std::tuple{Field{"Name", &ColumnInfo::Name},
//                                                Field{"Path", &ColumnInfo::Path}};
//   };
//
// Writing puts the members in table order and leaves one out only when its field says
// Omit::kWhenEmpty and its value is empty (empty text, list or map, an absent optional, zero,
// false, an empty error, or what the type's codec calls empty; records are never empty). Otherwise
// an empty std::optional is null, a std::vector is always an array (use
// std::optional<std::vector<T>> for a list that may be absent), maps and dynamic objects have their
// keys in ascending byte order. An Error is written as {} (it has no public members to show), or
// null when empty.
//
// Reading binds each member of a JSON object to the field with exactly its key, else to the
// first field whose key matches without regard to ASCII case; unknown members are ignored,
// missing ones leave the field as it was, null empties an optional and leaves anything else as it
// was. A member of the wrong JSON type is an error. In weak mode (configuration files and
// environment variables) text, numbers and booleans convert into each other where the text
// allows it, and empty text reads as zero or false.
//
// A type with a JSON form of its own specialises JsonCodec<T> with
//   static void Write(JsonWriter&, const T&);
//   static Error Read(const boost::json::value&, T&, JsonReadState&);   // when it is read
//   static bool IsEmpty(const T&);                                        // when it may be omitted

#include <atomic>
#include <boost/json/value.hpp>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/error.h"
#include "base/json_writer.h"
#include "base/type_traits.h"

namespace base {

// Whether a member may be left out of the written form.
enum class Omit { kNever, kWhenEmpty };

template <class Record, class Member>
struct Field {
  std::string_view key;
  Member Record::*member;
  Omit omit = Omit::kNever;
};
template <class Record, class Member>
Field(const char*, Member Record::*) -> Field<Record, Member>;
template <class Record, class Member>
Field(const char*, Member Record::*, Omit) -> Field<Record, Member>;

template <class T>
struct JsonFields;

template <class T>
struct JsonCodec;

enum class JsonDecoding { kStrict, kWeak };

struct JsonReadState {
  JsonDecoding mode = JsonDecoding::kStrict;
  std::string path;  // dotted path of the member being read, for error texts
};

template <class T>
Error ReadJson(const boost::json::value& in, T& out, JsonReadState& state);

namespace json_internal {

template <class T>
concept Record = requires {
  JsonFields<T>::kFields;
};
template <class T>
concept HasCodec = requires(JsonWriter& w, const T& v) {
  JsonCodec<T>::Write(w, v);
};

template <class T>
struct IsAtomic : std::false_type {};
template <class T>
struct IsAtomic<std::atomic<T>> : std::true_type {};

// Error texts; `want` names the JSON type the field needs.
Error TypeMismatch(const JsonReadState& state, const boost::json::value& got,
                   std::string_view want);
Error Unconvertible(const JsonReadState& state, const boost::json::value& got,
                    std::string_view want);

// Reads integers and numbers; see the header comment for the weak conversions. The integer
// readers check the target range given as [min, max].
Error ReadSigned(const boost::json::value& in, std::int64_t min, std::int64_t max,
                 std::string_view type_name, std::int64_t& out, const JsonReadState& state);
Error ReadUnsigned(const boost::json::value& in, std::uint64_t max, std::string_view type_name,
                   std::uint64_t& out, const JsonReadState& state);
Error ReadDouble(const boost::json::value& in, double& out, const JsonReadState& state);
Error ReadBool(const boost::json::value& in, bool& out, const JsonReadState& state);
Error ReadString(const boost::json::value& in, std::string& out, const JsonReadState& state);

template <class T>
constexpr std::string_view IntegerTypeName() {
  constexpr std::string_view kSigned[] = {"int8", "int16", "", "int32", "", "", "", "int64"};
  constexpr std::string_view kUnsigned[] = {"uint8", "uint16", "", "uint32", "", "", "", "uint64"};
  return std::is_signed_v<T> ? kSigned[sizeof(T) - 1] : kUnsigned[sizeof(T) - 1];
}

// Keeps `state.path` pointing at a member while it is read.
class PathScope {
 public:
  PathScope(JsonReadState& state, std::string_view key) : state_(state), size_(state.path.size()) {
    if (!state_.path.empty()) state_.path += '.';
    state_.path += key;
  }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;
  ~PathScope() { state_.path.resize(size_); }

 private:
  JsonReadState& state_;
  std::size_t size_;
};

// Reads `v` into the first field of the record whose key satisfies `matches`; false when no
// field does. A read failure is left in `err`.
template <class T, class Matches>
bool ReadMatchingField(const boost::json::value& v, T& out, JsonReadState& state, Error& err,
                       Matches matches) {
  const auto read_if_matches = [&](const auto& field) {
    if (!matches(field.key)) return false;
    PathScope scope(state, field.key);
    err = base::ReadJson(v, out.*field.member, state);
    return true;
  };
  return std::apply([&](const auto&... field) { return (read_if_matches(field) || ...); },
                    JsonFields<T>::kFields);
}

// Records and dynamic values are never empty.
template <class T>
bool IsEmptyValue(const T& value) {
  if constexpr (requires { JsonCodec<T>::IsEmpty(value); }) {
    return JsonCodec<T>::IsEmpty(value);
  } else if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value ||
                       IsStringMap<T>::value) {
    return value.empty();
  } else if constexpr (IsOptional<T>::value) {
    return !value.has_value();
  } else if constexpr (std::is_same_v<T, Error>) {
    return !value;
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    return value == T{};
  } else {
    return false;
  }
}

}  // namespace json_internal

template <class T>
void WriteJson(JsonWriter& w, const T& value);

namespace json_internal {

template <class T, class F>
void WriteField(JsonWriter& w, const T& record, const F& field) {
  const auto& member = record.*field.member;
  if (field.omit == Omit::kWhenEmpty && IsEmptyValue(member)) return;
  w.Key(field.key);
  WriteJson(w, member);
}

}  // namespace json_internal

template <class T>
void WriteJson(JsonWriter& w, const T& value) {
  using namespace json_internal;
  if constexpr (HasCodec<T>) {
    JsonCodec<T>::Write(w, value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.String(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(value);
  } else if constexpr (std::is_enum_v<T>) {
    WriteJson(w, static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.Int(value);
  } else if constexpr (std::is_integral_v<T>) {
    w.Uint(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Number(value);
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    w.Value(value);
  } else if constexpr (std::is_same_v<T, boost::json::object>) {
    w.Object(value);
  } else if constexpr (IsAtomic<T>::value) {
    WriteJson(w, value.load());
  } else if constexpr (std::is_same_v<T, Error>) {
    if (value) {
      w.BeginObject();
      w.EndObject();
    } else {
      w.Null();
    }
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      WriteJson(w, *value);
    } else {
      w.Null();
    }
  } else if constexpr (IsVector<T>::value) {
    w.BeginArray();
    for (const auto& element : value) WriteJson(w, element);
    w.EndArray();
  } else if constexpr (IsStringMap<T>::value) {
    w.BeginObject();
    for (const auto& [key, element] : value) {
      w.Key(key);
      WriteJson(w, element);
    }
    w.EndObject();
  } else if constexpr (Record<T>) {
    w.BeginObject();
    std::apply([&](const auto&... field) { (WriteField(w, value, field), ...); },
               JsonFields<T>::kFields);
    w.EndObject();
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

// The JSON text of `value`; `expected`, when known, is about its size.
template <class T>
std::string ToJson(const T& value, std::size_t expected = 0) {
  JsonWriter w(expected);
  WriteJson(w, value);
  return w.Take();
}

template <class T>
Error ReadJson(const boost::json::value& in, T& out, JsonReadState& state) {
  using namespace json_internal;
  if constexpr (HasCodec<T>) {
    return JsonCodec<T>::Read(in, out, state);
  } else if constexpr (IsOptional<T>::value) {
    if (in.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    Error err = ReadJson(in, inner, state);
    if (!err) out = std::move(inner);
    return err;
  } else {
    if (in.is_null()) return {};  // null leaves a plain field as it was
    if constexpr (std::is_same_v<T, std::string>) {
      return ReadString(in, out, state);
    } else if constexpr (std::is_same_v<T, bool>) {
      return ReadBool(in, out, state);
    } else if constexpr (std::is_enum_v<T>) {
      std::underlying_type_t<T> raw{};
      Error err = ReadJson(in, raw, state);
      if (!err) out = static_cast<T>(raw);
      return err;
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      std::int64_t raw = 0;
      Error err = ReadSigned(in, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                             IntegerTypeName<T>(), raw, state);
      if (!err) out = static_cast<T>(raw);
      return err;
    } else if constexpr (std::is_integral_v<T>) {
      std::uint64_t raw = 0;
      Error err = ReadUnsigned(in, std::numeric_limits<T>::max(), IntegerTypeName<T>(), raw, state);
      if (!err) out = static_cast<T>(raw);
      return err;
    } else if constexpr (std::is_floating_point_v<T>) {
      double raw = 0;
      Error err = ReadDouble(in, raw, state);
      if (!err) out = static_cast<T>(raw);
      return err;
    } else if constexpr (std::is_same_v<T, boost::json::value>) {
      out = in;
      return {};
    } else if constexpr (std::is_same_v<T, boost::json::object>) {
      if (!in.is_object()) return TypeMismatch(state, in, "object");
      out = in.get_object();
      return {};
    } else if constexpr (IsAtomic<T>::value) {
      auto raw = out.load();
      Error err = ReadJson(in, raw, state);
      if (!err) out.store(raw);
      return err;
    } else if constexpr (IsVector<T>::value) {
      if (!in.is_array()) return TypeMismatch(state, in, "array");
      const auto& array = in.get_array();
      T items(array.size());
      for (std::size_t i = 0; i < array.size(); ++i) {
        PathScope scope(state, std::to_string(i));
        if (Error err = ReadJson(array[i], items[i], state)) return err;
      }
      out = std::move(items);
      return {};
    } else if constexpr (IsStringMap<T>::value) {
      if (!in.is_object()) return TypeMismatch(state, in, "object");
      for (const auto& member : in.get_object()) {
        PathScope scope(state, member.key());
        if (Error err = ReadJson(member.value(), out[std::string(member.key())], state)) {
          return err;
        }
      }
      return {};
    } else if constexpr (Record<T>) {
      if (!in.is_object()) return TypeMismatch(state, in, "object");
      for (const auto& member : in.get_object()) {
        const std::string_view key = member.key();
        Error err;
        if (!ReadMatchingField(member.value(), out, state, err,
                               [&](std::string_view k) { return k == key; })) {
          ReadMatchingField(member.value(), out, state, err,
                            [&](std::string_view k) { return EqualFoldAscii(k, key); });
        }
        if (err) return err;
      }
      return {};
    } else {
      static_assert(sizeof(T) == 0, "no JSON form for this type");
    }
  }
}

template <class T>
Error ReadJson(const boost::json::value& in, T& out, JsonDecoding mode = JsonDecoding::kStrict) {
  JsonReadState state{mode, {}};
  return ReadJson(in, out, state);
}

// Parses `text` (one JSON value, nothing after it) and reads it strictly into a new T.
[[nodiscard]] Result<boost::json::value> ParseJson(std::string_view text);

template <class T>
[[nodiscard]] Result<T> FromJson(std::string_view text) {
  auto parsed = ParseJson(text);
  if (!parsed) return Fail(parsed.error());
  T out{};
  if (Error err = ReadJson(*parsed, out)) return Fail(std::move(err));
  return out;
}

}  // namespace base
