// The export row stream: the body of an export request, decoded value by value (the column list,
// then the rows as the writer asks for them) and written by the export document writer, as the
// export handler does. The first input byte shapes the reading: its low four bits give the size of
// the body's reads (1 << bits, at most 32 KiB), its high four bits a value size limit of n * 256
// bytes (0: the service's own limits). The rest is the body.
//
// Invariants: when the stream decodes and every row has as many values as there are columns, the
// document is valid JSON with the column lists and one object per row holding every column (names
// that differ only in bytes that are not UTF-8 are one). Reading the body through pieces whose
// rows are encoded ahead, on pool threads or not, gives the very bytes and errors of reading it in
// order, whatever the pieces' size. And the two ways of reading a row agree:
// wherever the body's first value is a row that the encoder takes on, the value path reads as many
// bytes of it and writes the very same texts, and every shorter piece of it is never taken for a
// whole row.

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <set>
#include <string>

#include "api/http/export-api/columns.h"
#include "api/http/export-api/row_decoder.h"
#include "api/http/export-api/row_encoder.h"
#include "api/http/export-api/rows_ahead.h"
#include "api/http/export-api/rows_chan.h"
#include "base/io.h"
#include "base/json_escape.h"
#include "base/json_writer.h"
#include "base/utf8.h"
#include "base/work_pool.h"
#include "fuzz/fuzz_input.h"
#include "internal/file-json/plugin-use-case/export_writer.h"
#include "lib/http/request.h"

namespace {

class StringSink final : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    text.append(data);
    return {};
  }
  std::string text;
};

void CheckDocument(const std::string& text,
                   const std::vector<internal::plugin_use_case::ColumnInfo>& columns) {
  boost::json::parse_options options;
  options.max_depth = 2000;
  boost::system::error_code ec;
  const boost::json::value document = boost::json::parse(text, ec, {}, options);
  FUZZ_CHECK(!ec);
  FUZZ_CHECK(text.ends_with("]}\n"));
  const boost::json::object& object = document.as_object();
  FUZZ_CHECK(object.size() == 3);
  const boost::json::array& names = object.at("columns").as_array();
  const boost::json::array& types = object.at("field_types").as_array();
  FUZZ_CHECK(names.size() == columns.size() && types.size() == columns.size());
  std::set<std::string> unique;
  for (const auto& column : columns) unique.insert(base::ValidUtf8(column.Name));
  for (const boost::json::value& item : object.at("items").as_array()) {
    FUZZ_CHECK(item.as_object().size() == unique.size());
  }
}

// The body's first value through the encoder and through the value path.
void CheckBothPaths(std::string body) {
  // As the decoder hands text to the encoder: surrogate escapes without their pair repaired.
  body.resize(base::ReplaceLoneSurrogateEscapes(body.data(), body.size(), true));
  const std::size_t start = body.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return;
  const std::string_view text = std::string_view(body).substr(start);
  api::http::export_api::RowEncoder encoder(api::http::export_api::RowLimits{}.max_depth);
  internal::plugin_use_case::Row encoded;
  const auto result = encoder.Encode(text, true, encoded);
  if (result.outcome != api::http::export_api::RowEncoding::kEncoded) return;

  base::StringReader reader{std::string(text.substr(0, result.length))};
  api::http::export_api::RowDecoder decoder(reader);
  api::http::export_api::Values values;
  const auto parsed = decoder.NextValues(base::Context::Background(), values);
  FUZZ_CHECK(parsed.has_value() && *parsed);
  internal::plugin_use_case::Row written;
  for (const boost::json::value& value : values) {
    base::AppendJsonValue(written.Out(), value);
    written.EndValue();
  }
  FUZZ_CHECK(written == encoded);
  // It took the row to its last byte, as the encoder did: nothing follows it.
  FUZZ_CHECK(decoder.NextValues(base::Context::Background(), values) == false);

  // A row cut short waits for more, whatever the cut (or leaves the piece to the value path).
  internal::plugin_use_case::Row cut;
  for (std::size_t length = 0; length < result.length; length += 1 + length / 8) {
    const auto piece = encoder.Encode(text.substr(0, length), false, cut);
    FUZZ_CHECK(piece.outcome != api::http::export_api::RowEncoding::kEncoded);
  }
}

// What one reading of the body gave: the document and the errors of the writer and of the rows.
struct Exported {
  std::string document;
  std::string written;
  std::string decoded;
  bool operator==(const Exported&) const = default;
};

// The body read as the export handler reads it, in reads of at most `chunk` bytes as a connection
// hands it over, through pieces ahead on `pool` as `ahead` says.
std::optional<Exported> Export(std::string_view text, std::size_t chunk,
                               const api::http::export_api::RowLimits& limits,
                               const api::http::export_api::AheadLimits& ahead,
                               base::WorkPool& pool) {
  base::StringReader body{std::string(text), chunk};
  lib::http::Request request;
  request.SetBody(&body);
  const base::Context ctx = base::Context::Background();
  api::http::export_api::RowsAhead pieces(request, limits, ahead);
  api::http::export_api::RowDecoder decoder(pieces, limits);
  auto columns = api::http::export_api::decodeColumns(ctx, decoder);
  if (!columns) return std::nullopt;
  const auto column_info = api::http::export_api::toColumnInfo(std::move(*columns));

  StringSink sink;
  api::http::export_api::RowsChan rows = api::http::export_api::getRowsChan(ctx, decoder, pieces);
  const base::Error written =
      internal::file_json::plugin_use_case::exportTo(sink, column_info, rows, pool);
  const base::Error decoded = rows.Finish();
  if (!written && !decoded) CheckDocument(sink.text, column_info);
  return Exported{
      .document = std::move(sink.text), .written = written.Text(), .decoded = decoded.Text()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::AsText(data + 1, size - 1);
  CheckBothPaths(std::string(text));
  const std::size_t chunk = std::size_t{1} << std::min(data[0] & 0xf, 15);
  api::http::export_api::RowLimits limits;
  if ((data[0] >> 4) != 0) limits.max_value_bytes = (data[0] >> 4) * std::size_t{256};

  static base::WorkPool* const no_threads = new base::WorkPool(0);
  static base::WorkPool* const threads = new base::WorkPool(2);
  const auto in_order = Export(text, chunk, limits, {.pieces = 0}, *no_threads);
  if (!in_order) return 0;
  // Pieces of every size up to a few rows, taken ahead by the writer's thread alone and by pool
  // threads: the same bytes and the same errors as reading in order.
  const std::size_t piece_bytes = 8 + (size * 7 + data[0]) % 200;
  FUZZ_CHECK(Export(text, chunk, limits, {.piece_bytes = piece_bytes, .pieces = 3}, *no_threads) ==
             in_order);
  FUZZ_CHECK(Export(text, chunk, limits, {.piece_bytes = piece_bytes}, *threads) == in_order);
  return 0;
}
