// Load-data's CPU work on one thread, on a document of the load-data benchmark: checking it whole
// (DecodeDocument) and rendering the rows of all its items, window by window. Throughput is in
// bytes of source document. The document is named by FILE_JSON_BENCH_DOCUMENT; bench/render.sh
// makes one.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/work_pool.h"
#include "internal/file-json/plugin-service/document.h"
#include "internal/file-json/plugin-service/rendered_rows.h"
#include "internal/file-json/plugin-service/item_row_writer.h"

namespace {

namespace ps = internal::file_json::plugin_service;

// No threads: the work handed to it runs on the benchmark's own thread.
base::WorkPool one_thread(0);

const std::string& DocumentText() {
  static const std::string text = [] {
    const char* path = std::getenv("FILE_JSON_BENCH_DOCUMENT");
    std::ifstream in(path != nullptr ? path : "");
    if (!in) {
      std::cerr << "FILE_JSON_BENCH_DOCUMENT must name a document of the load-data benchmark\n";
      std::exit(2);
    }
    std::ostringstream all;
    all << in.rdbuf();
    return std::move(all).str();
  }();
  return text;
}

ps::JSONScheme Decoded() {
  ps::PaddedBuffer buffer;
  buffer.Append(DocumentText());
  auto scheme = ps::DecodeDocument(base::Context::Background(), std::move(buffer), one_thread);
  if (!scheme) {
    std::cerr << "the document does not decode: " << scheme.error().Text() << "\n";
    std::exit(2);
  }
  return std::move(*scheme);
}

std::vector<tools::types::ColumnInfo> Columns() {
  std::vector<tools::types::ColumnInfo> columns;
  const char* names[] = {"id", "price", "name", "active", "note", "count", "meta"};
  for (int i = 0; i < 7; ++i) {
    columns.push_back({.Name = names[i], .Path = std::to_string(i)});
  }
  return columns;
}

void BM_Check(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ps::PaddedBuffer buffer;
    buffer.Append(DocumentText());
    state.ResumeTiming();
    auto scheme = ps::DecodeDocument(base::Context::Background(), std::move(buffer), one_thread);
    benchmark::DoNotOptimize(scheme);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * DocumentText().size()));
}

void BM_Render(benchmark::State& state) {
  const ps::JSONScheme scheme = Decoded();
  ps::ItemRowWriter writer(Columns());
  ps::RenderedRows::Piece out;
  for (auto _ : state) {
    for (std::size_t w = 0; w < scheme.Windows(); ++w) {
      if (base::Error err = ps::RenderedRows::Render(scheme, writer, w, out)) {
        state.SkipWithError(err.Text().c_str());
        return;
      }
      benchmark::DoNotOptimize(out.text.View().data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * DocumentText().size()));
}

BENCHMARK(BM_Check)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
