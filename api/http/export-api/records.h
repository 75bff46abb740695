/*
 * Ties the members of plain structs to their outside names through constexpr tuples of name and
 * member pointer, so that code generic over the table templates can walk a struct. Each table is a
 * specialization placed in the namespace of its primary template, and comes after the struct it
 * points into. A member added to a struct stays out of a table until it gets an entry there.
 */
#pragma once

// The records the export API reads from requests and writes in answers, with their tables.

#include <string>
#include <tuple>

#include "base/json_fields.h"
#include "internal/service-tools/rest-service/uri_fields.h"
#include "lib/validator/fields.h"

namespace api::http::export_api {

// One entry of the column list that opens a row stream.
struct ColumnsInfo {
  std::string Names;
  std::string Types;
};

struct ArchiveIDUri {
  std::string ArchiveID;
};

struct ExportToArchiveURI {
  // The type is qualified because the member bears the same name: unqualified, the name would
  // change its meaning within the class, which C++ does not allow.
  export_api::ArchiveIDUri ArchiveIDUri;
  std::string NewPageName;
};

struct CreateArchiveResponse {
  std::string ID;
};

}  // namespace api::http::export_api

namespace base {

template <>
struct JsonFields<api::http::export_api::ColumnsInfo> {
  using T = api::http::export_api::ColumnsInfo;
  // The keys are singular, as one entry describes one column; the plural members hold a single
  // string each.
  static constexpr auto kFields =
      std::tuple{Field{"name", &T::Names}, Field{"column_type", &T::Types}};
};

template <>
struct JsonFields<api::http::export_api::CreateArchiveResponse> {
  using T = api::http::export_api::CreateArchiveResponse;
  static constexpr auto kFields = std::tuple{Field{"id", &T::ID}};
};

}  // namespace base

namespace internal::service_tools::rest_service {

template <>
struct UriFields<api::http::export_api::ArchiveIDUri> {
  using T = api::http::export_api::ArchiveIDUri;
  static constexpr auto kFields = std::tuple{base::Field{"id", &T::ArchiveID}};
};

template <>
struct UriFields<api::http::export_api::ExportToArchiveURI> {
  using T = api::http::export_api::ExportToArchiveURI;
  static constexpr auto kFields =
      std::tuple{base::Field{"", &T::ArchiveIDUri}, base::Field{"page_name", &T::NewPageName}};
};

}  // namespace internal::service_tools::rest_service

namespace lib::validator {

template <>
struct Fields<api::http::export_api::ArchiveIDUri> {
  using T = api::http::export_api::ArchiveIDUri;
  static constexpr std::string_view kName = "ArchiveIDUri";
  static constexpr auto kFields = std::tuple{Field{"id", &T::ArchiveID, "required,gt=0"}};
};

template <>
struct Fields<api::http::export_api::ExportToArchiveURI> {
  using T = api::http::export_api::ExportToArchiveURI;
  static constexpr std::string_view kName = "ExportToArchiveURI";
  // The nested struct has no rule string here; the rule for its ArchiveID is in its own table
  // above.
  static constexpr auto kFields = std::tuple{Field{"ArchiveIDUri", &T::ArchiveIDUri},
                                             Field{"page_name", &T::NewPageName, "required,gt=0"}};
};

}  // namespace lib::validator
