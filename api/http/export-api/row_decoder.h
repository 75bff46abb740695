#pragma once

// Reads a row stream, the body of an export request: a sequence of JSON values separated by any
// JSON white space (none where the boundary is unambiguous, as in "[1][2]"), one value at a time
// as the body arrives. Every value must be an array, whose elements become the values of a row,
// or null, which gives a row without values.
//
// Numbers become doubles rounded correctly from their text (integers of any size included); texts
// keep bytes that are not UTF-8 as they are (the document writer replaces them); an object with a
// repeated key keeps the last value.

#include <boost/json/storage_ptr.hpp>
#include <cstddef>
#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "internal/plugin-use-case/exporter.h"
#include "lib/http/request.h"

namespace api::http::export_api {

// What one value of the stream may hold. The nesting limit also bounds the recursion of the
// document writer.
struct RowLimits {
  std::size_t max_depth = 1000;                         // containers, the row's own array included
  std::size_t max_value_bytes = std::size_t{64} << 20;  // of the body, from the value's first byte
};

class RowDecoder {
 public:
  explicit RowDecoder(lib::http::Request& body, RowLimits limits = {});
  ~RowDecoder();
  RowDecoder(const RowDecoder&) = delete;
  RowDecoder& operator=(const RowDecoder&) = delete;

  // Decodes the next value into `row`, replacing what it held. False at the end of the body.
  // Fails on malformed JSON, a value that is neither an array nor null, a value beyond the limits,
  // a body that cannot be read, or when `ctx` has ended before a read. After a failure the decoder
  // is not used again.
  // `storage` holds the texts and containers of the row (by default, the heap).
  [[nodiscard]] base::Result<bool> Next(const base::Context& ctx,
                                        internal::plugin_use_case::Row& row,
                                        boost::json::storage_ptr storage = {});
  // The bytes of the body the last value took.
  std::size_t LastValueBytes() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace api::http::export_api
