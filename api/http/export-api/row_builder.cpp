/*
 * Each refusal keeps its text in failure_, sets an error code and returns false to stop the
 * parser; the decoder prefers that text to the code's message.
 */
#include "api/http/export-api/row_builder.h"

#include <fmt/format.h>

#include <boost/json/error.hpp>

namespace api::http::export_api {

bool RowBuilder::NotAList(error_code& ec, std::string_view kind) {
  failure_ = fmt::format("cannot read a JSON {} as a list of values", kind);
  ec = boost::json::error::not_array;
  return false;
}

bool RowBuilder::OutOfRange(error_code& ec, std::string_view number) {
  failure_ = fmt::format("number {} is beyond the range of a double", number);
  ec = boost::json::error::not_number;
  return false;
}

}  // namespace api::http::export_api
