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

#include <chrono>
#include <optional>
#include <string>

#include "base/io.h"
#include "base/memory_budget.h"
#include "base/work_pool.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/item_rows.h"
#include "internal/file-json/plugin-service/document.h"
#include "internal/file-json/plugin-service/document_load.h"
#include "internal/file-json/plugin-service/document_reader.h"
#include "internal/file-json/plugin-service/json_text.h"
#include "internal/file-json/plugin-service/rendered_rows.h"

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
  base::StringReader source(std::string(body), piece);
  ps::DocumentLoad load({.budget = Budget(), .spill_dir = {}}, Pool(), 0, piece);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::vector<std::string_view> parts =
      fuzz::Split(fuzz::AsText(data + 1, size - 1), '\0', 2);
  if (parts.size() < 2) return 0;

  const fuzz::FuzzColumns columns = fuzz::ReadColumns(parts[0]);

  const std::string body = (flags & 1) != 0 ? Gzip(parts[1]) : std::string(parts[1]);
  std::int64_t length = -1;
  if ((flags & 0x10) != 0) length = static_cast<std::int64_t>(body.size());
  if ((flags & 0x20) != 0) length = static_cast<std::int64_t>(body.size()) / 2 + 7;
  const std::size_t piece = std::size_t{1} << (2 * ((flags >> 1) & 7));
  base::StringReader source(body, piece);
  base::Result<ps::DocumentText> text =
      ps::ReadDocument(base::Context::Background(), source, length,
                        {.budget = Budget(), .spill_dir = {}}, Pool());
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
  ps::ItemRowWriter writer(columns.columns);
  std::string rows;  // one after another
  scheme->ForEachItem([&](std::string_view text, std::size_t at) {
    return std::optional(fuzz::AppendCheckedRow(writer, columns, text, at, rows));
  });
  // Rendered window by window, piece by piece, the rows come out the same, each followed by a
  // comma.
  ps::RenderedRows::Piece rendered_piece;
  std::string rendered;
  for (std::size_t w = 0; w < scheme->Windows(); ++w) {
    std::optional<ps::JSONScheme::ItemPosition> from;
    std::size_t rows_of_window = 0;
    do {
      FUZZ_CHECK(!ps::RenderedRows::Render(*scheme, writer, w, rendered_piece, from));
      rows_of_window += rendered_piece.Rows();
      std::string separated;
      for (std::size_t k = 0; k < rendered_piece.Rows(); ++k) {
        rendered += rendered_piece.Run(k, 1);
        separated.append(rendered_piece.Run(k, 1)).push_back(',');
      }
      FUZZ_CHECK(rendered_piece.text.View() == separated);
      from = rendered_piece.rest;
    } while (from);
    FUZZ_CHECK(rows_of_window == scheme->Window(w).count);
  }
  FUZZ_CHECK(rendered == rows);
  return 0;
}
