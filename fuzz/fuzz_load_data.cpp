// Load-data's source documents: read from a storage answer (plain or gzip), checked and decoded,
// and turned into rows for fuzzed columns, as the plugin service does. The first input byte sets
// the reading: bit 0 gzips the document first, bits 1-3 give the size of the body's reads
// (1 << (4 * bits / 2)), bit 4 announces the document's length, bit 5 announces a wrong one, bit 6
// also loads it walked while it arrives, as large downloads are. Then come the columns, one
// "name<TAB>path" per line, up to a NUL byte, and the document after it.
//
// Invariants: every row of an accepted document is a valid JSON object (UTF-8 throughout) whose
// keys are the columns' paths (bytes that are not UTF-8 read as U+FFFD), once each, in ascending
// byte order, and the same whatever items came before it; a document walked while it arrives
// decodes exactly as it does whole.

#include <zlib.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "base/memory_budget.h"
#include "base/utf8.h"
#include "base/work_pool.h"
#include "fuzz/fuzz_input.h"
#include "internal/file-json/plugin-service/document.h"
#include "internal/file-json/plugin-service/document_load.h"
#include "internal/file-json/plugin-service/document_reader.h"
#include "internal/file-json/plugin-service/json_text.h"
#include "internal/file-json/plugin-service/rendered_rows.h"
#include "internal/file-json/plugin-service/item_row_writer.h"
#include "internal/file-json/plugin-service/written_text.h"
#include "lib/httpclient/client.h"

namespace {

namespace ps = ::internal::file_json::plugin_service;

// Shared by every input: the pool checks and renders beside the fuzzing thread, as in the service.
base::WorkPool& Pool() {
  static base::WorkPool* const pool = new base::WorkPool(2);
  return *pool;
}

base::MemoryBudget& Budget() {
  static base::MemoryBudget* const budget =
      new base::MemoryBudget(std::size_t{1} << 32, std::chrono::seconds(1));
  return *budget;
}

// The row of the item at `at` alone, appended to `out`; where the item ends.
std::size_t AppendRow(ps::ItemRowWriter& writer, std::string_view text, std::size_t at,
                      std::string& out) {
  const std::size_t end = ps::ValueEnd(text, at).value();
  ps::WrittenText row;
  const base::Result<std::size_t> read = writer.WriteRow(text, at, end - at, row);
  FUZZ_CHECK(read.has_value());  // the fuzzer's rows are far below the copy limit
  out += row.View();
  return *read;
}

class ChunkedBody final : public lib::httpclient::Body {
 public:
  ChunkedBody(std::string_view data, std::size_t chunk) : data_(data), chunk_(chunk) {}
  base::Result<std::size_t> Read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min({size, chunk_, data_.size()});
    std::copy_n(data_.data(), n, buffer);
    data_.remove_prefix(n);
    return n;
  }
  base::Error Close() override { return {}; }

 private:
  std::string_view data_;
  const std::size_t chunk_;
};

std::string Gzip(std::string_view data) {
  z_stream z{};
  FUZZ_CHECK(deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// Every item of `scheme`, and where its window ends, in one text.
std::string ItemsOf(const ps::JSONScheme& scheme) {
  std::string items;
  for (std::size_t w = 0; w < scheme.Windows(); ++w) {
    scheme.ForEachItemIn(w, scheme.WindowStart(w), [&](std::string_view text, std::size_t at) {
      const std::size_t end = ps::ValueEnd(text, at).value();
      items.append(text.substr(at, end - at)).push_back('\n');
      return std::optional(end);
    });
    items += "--\n";
  }
  return items;
}

// Loads the body walked while it arrives, in the same pieces: it must decode as `whole` did.
void CheckWalkedWhileArriving(std::string_view body, std::size_t piece, std::int64_t length,
                              const base::Result<ps::JSONScheme>& whole) {
  ChunkedBody source(body, piece);
  ps::DocumentLoad load(Budget(), Pool(), 0, piece);
  auto size = load.Read(base::Context::Background(), source, length);
  FUZZ_CHECK(size.has_value());
  if (*size == 0) return;  // refused before decoding
  const base::Result<ps::JSONScheme> walked = load.Decode(base::Context::Background());
  FUZZ_CHECK(walked.has_value() == whole.has_value());
  if (!whole) {
    FUZZ_CHECK(walked.error().Text() == whole.error().Text());
    return;
  }
  FUZZ_CHECK(walked->Columns == whole->Columns && walked->DataTypes == whole->DataTypes &&
             walked->FieldTypes == whole->FieldTypes);
  FUZZ_CHECK(ItemsOf(*walked) == ItemsOf(*whole));
}

void CheckRow(std::string_view row, const std::vector<std::string>& paths) {
  boost::json::parse_options options;
  options.max_depth = 100000;  // what the document held; simdjson checked it
  boost::system::error_code ec;
  const boost::json::value value = boost::json::parse(row, ec, {}, options);
  FUZZ_CHECK(!ec);
  const boost::json::object& object = value.as_object();
  FUZZ_CHECK(object.size() == paths.size());
  std::size_t i = 0;
  for (const auto& member : object) FUZZ_CHECK(member.key() == paths[i++]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::vector<std::string_view> parts =
      fuzz::Split(fuzz::AsText(data + 1, size - 1), '\0', 2);
  if (parts.size() < 2) return 0;

  std::vector<tools::types::ColumnInfo> columns;
  std::map<std::string, std::string> name_by_path;
  for (std::string_view line : fuzz::Split(parts[0], '\n')) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    columns.push_back(
        {.Name = std::string(line.substr(0, tab)), .Path = std::string(line.substr(tab + 1))});
    name_by_path[base::ValidUtf8(columns.back().Path)] = columns.back().Name;
  }
  std::vector<std::string> paths;
  for (const auto& [path, name] : name_by_path) paths.push_back(path);

  const std::string body = (flags & 1) != 0 ? Gzip(parts[1]) : std::string(parts[1]);
  std::int64_t length = -1;
  if ((flags & 0x10) != 0) length = static_cast<std::int64_t>(body.size());
  if ((flags & 0x20) != 0) length = static_cast<std::int64_t>(body.size()) / 2 + 7;
  const std::size_t piece = std::size_t{1} << (2 * ((flags >> 1) & 7));
  ChunkedBody source(body, piece);
  base::Result<ps::PaddedBuffer> text =
      ps::ReadDocument(base::Context::Background(), source, length, Budget(), Pool());
  if (!text) {
    FUZZ_CHECK((flags & 1) == 0);  // what the writer gzipped inflates
    return 0;
  }
  if ((flags & 1) != 0) FUZZ_CHECK(text->View() == parts[1]);
  if (text->size() == 0) return 0;  // refused before decoding

  base::Result<ps::JSONScheme> scheme =
      ps::DecodeDocument(base::Context::Background(), std::move(*text), Pool());
  if ((flags & 0x40) != 0) CheckWalkedWhileArriving(body, piece, length, scheme);
  if (!scheme) return 0;
  ps::ItemRowWriter writer(columns);
  std::string rows;  // one after another
  scheme->ForEachItem([&](std::string_view text, std::size_t at) {
    const std::size_t before = rows.size();
    const std::size_t end = AppendRow(writer, text, at, rows);
    FUZZ_CHECK(end == ps::ValueEnd(text, at).value());  // the writer read the item whole
    CheckRow(std::string_view(rows).substr(before), paths);
    // What the writer kept from the items before (their members' spelling, whether rows could be
    // written in place) changes nothing: a writer that has seen no item writes the same row.
    ps::ItemRowWriter fresh(columns);
    std::string alone;
    (void)AppendRow(fresh, text, at, alone);
    FUZZ_CHECK(alone == std::string_view(rows).substr(before));
    return std::optional(end);
  });
  // Rendered window by window, piece by piece, the rows come out the same, each followed by a
  // comma.
  ps::RenderedRows::Piece piece;
  std::string rendered;
  for (std::size_t w = 0; w < scheme->Windows(); ++w) {
    std::optional<ps::JSONScheme::ItemPosition> from;
    std::size_t rows_of_window = 0;
    do {
      FUZZ_CHECK(!ps::RenderedRows::Render(*scheme, writer, w, piece, from));
      rows_of_window += piece.Rows();
      std::string separated;
      for (std::size_t k = 0; k < piece.Rows(); ++k) {
        rendered += piece.Run(k, 1);
        separated.append(piece.Run(k, 1)).push_back(',');
      }
      FUZZ_CHECK(piece.text.View() == separated);
      from = piece.rest;
    } while (from);
    FUZZ_CHECK(rows_of_window == scheme->Window(w).count);
  }
  FUZZ_CHECK(rendered == rows);
  return 0;
}
