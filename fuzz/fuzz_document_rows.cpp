// Load-data's decoder and row writer alone: the document goes straight into a buffer of its own
// size and is decoded and written as rows on this thread, without the storage answer's reads, the
// memory budget or helper threads around them (fuzz_load_data has those), so that each input
// costs little and the parser and the writer get most of the runs. The input holds the columns,
// one "name<TAB>path" per line, up to a NUL byte, and the document after it.
//
// Invariants: every row of an accepted document is a valid JSON object (UTF-8 throughout) whose
// keys are the columns' paths (bytes that are not UTF-8 read as U+FFFD), once each, in ascending
// byte order, and the same whatever items came before it.

#include <cstring>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/work_pool.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/item_rows.h"
#include "internal/file-json/plugin-service/document.h"
#include "internal/file-json/plugin-service/padded_buffer.h"

namespace {

namespace ps = ::internal::file_json::plugin_service;

// No threads: work handed to the pool runs on the thread that waits for it.
base::WorkPool& Pool() {
  static base::WorkPool* const pool = new base::WorkPool(0);
  return *pool;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> parts = fuzz::Split(fuzz::AsText(data, size), '\0', 2);
  if (parts.size() < 2 || parts[1].empty()) return 0;
  const fuzz::FuzzColumns columns = fuzz::ReadColumns(parts[0]);

  ps::PaddedBuffer text;
  std::memcpy(text.Room(parts[1].size()), parts[1].data(), parts[1].size());
  text.Commit(parts[1].size());
  const base::Result<ps::JSONScheme> scheme =
      ps::DecodeDocument(base::Context::Background(), std::move(text), Pool());
  if (!scheme) return 0;

  ps::ItemRowWriter writer(columns.columns);
  std::string rows;  // one after another
  scheme->ForEachItem([&](std::string_view text, std::size_t at) {
    return std::optional(fuzz::AppendCheckedRow(writer, columns, text, at, rows));
  });
  return 0;
}
