/*
 * Turns parsed JSON values into C++ integers, doubles, bools and strings, strictly or, in weak
 * mode, with conversions between kinds. Both integer readers go through AsIntegral, which reduces
 * a value to a sign and a 64-bit magnitude, and then check that against the target's range. A
 * reader sets its output only on success; a refusal goes to NotConvertible, which words the error
 * to suit the mode. ParseJson produces the values that the readers take.
 */
#include "base/json_fields.h"

#include <boost/json/parse.hpp>
#include <charconv>
#include <cmath>

namespace base {
namespace json_internal {
namespace {

bool Weak(const JsonReadState& state) { return state.mode == JsonDecoding::kWeak; }

std::string Describe(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      // The number itself is shown because it may be refused for its size or fraction, not just
      // its kind.
      return "number " + ToJson(v);
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::object:
      return "object";
  }
  return "value";
}

template <class Int>
bool ParseDecimal(std::string_view text, Int& out) {
  // from_chars accepts no leading plus, so one is dropped here. The end check below refuses
  // leftovers, as in "12a".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The numeric value of `in` as the wider of the two integer kinds, when it is integral.
struct Integral {
  bool negative;
  std::uint64_t magnitude;
};

std::optional<Integral> AsIntegral(const boost::json::value& in, const JsonReadState& state) {
  if (in.is_int64()) {
    const std::int64_t i = in.get_int64();
    // Negating in unsigned arithmetic gives the lowest int64 its magnitude of 2^63 without signed
    // overflow.
    return Integral{i < 0,
                    i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i)};
  }
  if (in.is_uint64()) return Integral{false, in.get_uint64()};
  // Strict mode stops here, so a double is refused even when whole, such as 3.0.
  if (!Weak(state)) return std::nullopt;
  if (in.is_bool()) return Integral{false, in.get_bool() ? 1u : 0u};
  if (in.is_double()) {
    const double d = in.get_double();
    // The bound is 2^64: casting a double that large to uint64 would be undefined. NaN, infinities
    // and fractions such as 1.5 are refused too.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) >= 18446744073709551616.0) {
      return std::nullopt;
    }
    return Integral{d < 0, static_cast<std::uint64_t>(std::fabs(d))};
  }
  if (in.is_string()) {
    std::string_view text = in.get_string();
    if (text.empty()) return Integral{false, 0};
    const bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);
    // Refuses "+5" and "-+5", which ParseDecimal would otherwise accept by dropping the plus. A
    // lone "-" passes this test but fails there, as no digits remain.
    if (!text.empty() && text.front() == '+') return std::nullopt;
    std::uint64_t magnitude = 0;
    if (!ParseDecimal(text, magnitude)) return std::nullopt;
    // "-0" counts as plain zero, so ReadUnsigned accepts it.
    return Integral{negative && magnitude != 0, magnitude};
  }
  return std::nullopt;
}

Error NotConvertible(const boost::json::value& in, std::string_view want,
                     const JsonReadState& state) {
  return Weak(state) ? Unconvertible(state, in, want) : TypeMismatch(state, in, want);
}

}  // namespace

Error TypeMismatch(const JsonReadState& state, const boost::json::value& got,
                   std::string_view want) {
  // A string read into an int field at path "age" gives: json: cannot unmarshal string into field
  // "age" of type int.
  std::string text = "json: cannot unmarshal " + Describe(got) + " into ";
  text += state.path.empty() ? "value" : "field \"" + state.path + "\"";
  text += " of type ";
  text += want;
  return Error::New(std::move(text));
}

Error Unconvertible(const JsonReadState& state, const boost::json::value& got,
                    std::string_view want) {
  std::string text = "cannot parse '" + state.path + "' as " + std::string(want) + ": ";
  // Arrays and objects are named by kind, which keeps their content out of the message.
  text += got.is_array() || got.is_object() ? Describe(got) : ToJson(got);
  return Error::New(std::move(text));
}

Error ReadSigned(const boost::json::value& in, std::int64_t min, std::int64_t max,
                 std::string_view type_name, std::int64_t& out, const JsonReadState& state) {
  const auto integral = AsIntegral(in, state);
  if (!integral) return NotConvertible(in, type_name, state);
  // The two sides have different limits: for a range of -128 to 127, a negative magnitude may
  // reach 128 but a positive one only 127.
  const std::uint64_t limit =
      integral->negative ? 0 - static_cast<std::uint64_t>(min) : static_cast<std::uint64_t>(max);
  if (integral->magnitude > limit) return NotConvertible(in, type_name, state);
  // The subtraction wraps in unsigned arithmetic and the cast gives the negative value, which also
  // works for the lowest int64.
  out = integral->negative ? static_cast<std::int64_t>(0 - integral->magnitude)
                           : static_cast<std::int64_t>(integral->magnitude);
  return {};
}

Error ReadUnsigned(const boost::json::value& in, std::uint64_t max, std::string_view type_name,
                   std::uint64_t& out, const JsonReadState& state) {
  const auto integral = AsIntegral(in, state);
  if (!integral || integral->negative || integral->magnitude > max) {
    return NotConvertible(in, type_name, state);
  }
  out = integral->magnitude;
  return {};
}

Error ReadDouble(const boost::json::value& in, double& out, const JsonReadState& state) {
  if (in.is_number()) {
    // Integers are accepted in either mode, though those beyond 2^53 may be rounded to the nearest
    // double.
    out = in.to_number<double>();
    return {};
  }
  if (Weak(state) && in.is_bool()) {
    out = in.get_bool() ? 1 : 0;
    return {};
  }
  if (Weak(state) && in.is_string()) {
    const std::string_view text = in.get_string();
    if (text.empty()) {
      out = 0;
      return {};
    }
    double parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The whole text must be consumed: "1.5x" stops early, and " 1.5" fails because from_chars
    // skips no spaces.
    if (ec == std::errc() && end == text.data() + text.size()) {
      out = parsed;
      return {};
    }
  }
  return NotConvertible(in, "float64", state);
}

Error ReadBool(const boost::json::value& in, bool& out, const JsonReadState& state) {
  if (in.is_bool()) {
    out = in.get_bool();
    return {};
  }
  if (Weak(state) && in.is_number()) {
    // Comparing as a double serves all three number kinds: 0 and -0.0 give false, 0.1 gives true.
    out = in.to_number<double>() != 0;
    return {};
  }
  if (Weak(state) && in.is_string()) {
    const std::string_view text = in.get_string();
    // Matching is exact, so spellings outside the two lists, such as "yes" or "tRUE", end in the
    // error below.
    for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
      if (text == yes) {
        out = true;
        return {};
      }
    }
    for (std::string_view no : {"", "0", "f", "F", "FALSE", "false", "False"}) {
      if (text == no) {
        out = false;
        return {};
      }
    }
  }
  return NotConvertible(in, "bool", state);
}

Error ReadString(const boost::json::value& in, std::string& out, const JsonReadState& state) {
  if (in.is_string()) {
    out = in.get_string();
    return {};
  }
  if (Weak(state) && in.is_bool()) {
    out = in.get_bool() ? "1" : "0";
    return {};
  }
  if (Weak(state) && (in.is_int64() || in.is_uint64())) {
    out = ToJson(in);
    return {};
  }
  if (Weak(state) && in.is_double()) {
    // Fixed notation has no exponent, so 1e21 is written as 1 and 21 zeros. The largest double
    // takes 309 digits and tiny ones under 330 characters, so the buffer suffices.
    char buffer[400];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, in.get_double(), std::chars_format::fixed);
    if (end.ec == std::errc()) {
      out.assign(buffer, end.ptr);
      return {};
    }
  }
  return NotConvertible(in, "string", state);
}

}  // namespace json_internal

[[nodiscard]] Result<boost::json::value> ParseJson(std::string_view text) {
  boost::json::parse_options options;
  // Nesting beyond this depth gives an error instead of a value.
  options.max_depth = 512;
  options.allow_invalid_utf8 = true;  // kept as read; the writer turns such bytes into \ufffd
  boost::system::error_code ec;
  // This overload reports bad syntax through ec, including extra text after the first value.
  boost::json::value value = boost::json::parse(text, ec, {}, options);
  if (ec) return Fail(Error::New(ec.message()));
  return value;
}

}  // namespace base
