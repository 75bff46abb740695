#pragma once

// Reads a row stream, the body of an export request: a sequence of JSON values separated by any
// JSON white space (none where the boundary is unambiguous, as in "[1][2]"), one value at a time
// as the body arrives. Every value must be an array, whose elements become the values of a row,
// or null, which gives a row without values.
//
// Numbers become doubles rounded correctly from their text (integers of any size included); texts
// keep bytes that are not UTF-8 as they are (their writer replaces them); an object with a
// repeated key keeps the last value.

#include <cstddef>
#include <memory>

#include "api/http/export-api/row_builder.h"
#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "internal/plugin-use-case/row.h"

namespace api::http::export_api {

// What one value of the stream may hold. The nesting limit also bounds the recursion of the
// writers of values.
struct RowLimits {
  std::size_t max_depth = 1000;                         // containers, the row's own array included
  std::size_t max_value_bytes = std::size_t{64} << 20;  // of the body, from the value's first byte
};

class RowDecoder {
 public:
  // Reads the body from `body`, which fails (or throws) as the connection does.
  explicit RowDecoder(base::Reader& body, RowLimits limits = {});
  ~RowDecoder();
  RowDecoder(const RowDecoder&) = delete;
  RowDecoder& operator=(const RowDecoder&) = delete;

  // Both decode the next value, replacing what their target held, and are false at the end of
  // the body. They fail on malformed JSON, a value that is neither an array nor null, a value
  // beyond the limits, a body that cannot be read, or when `ctx` has ended before a read. After a
  // failure the decoder is not used again.
  //
  // The next value as JSON values, on the heap: for the column list.
  [[nodiscard]] base::Result<bool> NextValues(const base::Context& ctx, Values& values);
  // The next value as a row: the text of each value as the export document writes it
  // (base::AppendJsonValue's), most often straight from the body's text.
  [[nodiscard]] base::Result<bool> NextRow(const base::Context& ctx,
                                           internal::plugin_use_case::Row& row);

  // Whether every byte read so far has been decoded, white space aside: whoever reads the next
  // bytes of the body may take the next value from there.
  bool Drained();
  // Counts `values` values of the body that were read past this decoder, so that the numbers in
  // its error texts stay those of the whole body.
  void Passed(std::size_t values);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace api::http::export_api
