#pragma once

// Path-parameter tables: which route parameter fills which member of a record that BindUri binds.
//
//   template <> struct internal::service_tools::rest_service::UriFields<ArchiveIDUri> {
//     static constexpr auto kFields = std::tuple{base::Field{"id", &ArchiveIDUri::ArchiveID}};
//   };
//
// Members are text, integers, floating point or bool; empty or absent parameters read as empty
// text, zero or false, so that the validator, not the binding, reports them. A member that is a
// record with a table of its own (an embedded record) is filled from that table; its key is not
// used.

#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/error.h"
#include "lib/http/context.h"

namespace internal::service_tools::rest_service {

template <class T>
struct UriFields;

template <class T>
concept HasUriFields = requires {
  UriFields<T>::kFields;
};

namespace uri_internal {

base::Error ParseParam(std::string_view key, std::string_view text, std::string& out);
base::Error ParseParam(std::string_view key, std::string_view text, bool& out);
base::Error ParseParam(std::string_view key, std::string_view text, double& out);
// Integers within [min, max].
base::Error ParseSigned(std::string_view key, std::string_view text, std::int64_t min,
                        std::int64_t max, std::int64_t& out);
base::Error ParseUnsigned(std::string_view key, std::string_view text, std::uint64_t max,
                          std::uint64_t& out);

}  // namespace uri_internal

// Fills `record` from the path parameters of the matched route.
template <class T>
base::Error ReadUri(const lib::http::Context& c, T& record) {
  using namespace uri_internal;
  base::Error err;
  const auto read = [&]<class M>(std::string_view key, M& member) {
    const std::string_view text = c.Param(key);
    if constexpr (HasUriFields<M>) {
      err = ReadUri(c, member);
    } else if constexpr (std::is_same_v<M, bool> || std::is_same_v<M, std::string>) {
      err = ParseParam(key, text, member);
    } else if constexpr (std::floating_point<M>) {
      double value = 0;
      err = ParseParam(key, text, value);
      member = static_cast<M>(value);
    } else if constexpr (std::signed_integral<M>) {
      std::int64_t value = 0;
      err = ParseSigned(key, text, std::numeric_limits<M>::min(), std::numeric_limits<M>::max(),
                        value);
      member = static_cast<M>(value);
    } else {
      static_assert(std::unsigned_integral<M>, "no path-parameter form for this member type");
      std::uint64_t value = 0;
      err = ParseUnsigned(key, text, std::numeric_limits<M>::max(), value);
      member = static_cast<M>(value);
    }
    return !err;
  };
  std::apply(
      [&](const auto&... field) {
        static_cast<void>((read(field.key, record.*field.member) && ...));
      },
      UriFields<T>::kFields);
  return err;
}

}  // namespace internal::service_tools::rest_service
