#include "internal/service-tools/rest-service/uri_fields.h"

#include <fmt/format.h>

#include <charconv>

namespace internal::service_tools::rest_service::uri_internal {
namespace {

base::Error Unreadable(std::string_view key, std::string_view text, std::string_view want) {
  return base::Error::New(
      fmt::format("path parameter {}: cannot read \"{}\" as {}", key, text, want));
}

template <class Number>
bool ParseWhole(std::string_view text, Number& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

base::Error ParseParam(std::string_view, std::string_view text, std::string& out) {
  out = text;
  return {};
}

base::Error ParseParam(std::string_view key, std::string_view text, bool& out) {
  if (text.empty() || text == "false" || text == "0") {
    out = false;
  } else if (text == "true" || text == "1") {
    out = true;
  } else {
    return Unreadable(key, text, "true or false");
  }
  return {};
}

base::Error ParseParam(std::string_view key, std::string_view text, double& out) {
  out = 0;
  if (text.empty() || ParseWhole(text, out)) return {};
  return Unreadable(key, text, "a number");
}

base::Error ParseSigned(std::string_view key, std::string_view text, std::int64_t min,
                        std::int64_t max, std::int64_t& out) {
  out = 0;
  if (text.empty() || (ParseWhole(text, out) && out >= min && out <= max)) return {};
  return Unreadable(key, text, fmt::format("an integer from {} to {}", min, max));
}

base::Error ParseUnsigned(std::string_view key, std::string_view text, std::uint64_t max,
                          std::uint64_t& out) {
  out = 0;
  if (text.empty() || (ParseWhole(text, out) && out <= max)) return {};
  return Unreadable(key, text, fmt::format("an integer from 0 to {}", max));
}

}  // namespace internal::service_tools::rest_service::uri_internal
