// Deflating an export-like document (JSON lines, ~16 MiB) through lib::zip::Writer next to raw
// zlib at the same level on the same bytes. All take the document in 4096-byte writes, as the
// export's buffered writer hands it on; what the zip writer adds is the CRC-32, the headers and
// its block hand-over. The parallel writer (an archive page's) deflates blocks on a pool of the
// given threads: its rate is of wall time, the others' of CPU time, as one thread's is the same
// either way on an idle core. bench/zip.sh prints the ratios.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <zlib.h>

#include <random>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/processors.h"
#include "base/work_pool.h"
#include "lib/zip/writer.h"

namespace {

constexpr std::size_t kDocumentSize = 16 << 20;
constexpr std::size_t kPiece = 4096;
constexpr int kLevel = 5;

// Rows of mixed numbers and strings, like the rows an export writes.
const std::string& Document() {
  // Built on the first call. Both benchmarks call it ahead of their timed loops, so making the
  // text is not measured, and both deflate the same bytes.
  static const std::string document = [] {
    static constexpr std::string_view kCities[] = {"Lisbon",    "Oslo",    "Kraków", "Zürich",
                                                   "São Paulo", "Nairobi", "Osaka",  "Lima"};
    // The fixed seed gives a build the same document on each run, so that runs can be compared.
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> amount(0, 100000);
    std::string text;
    // The last row starts below kDocumentSize and may end past it; the extra room spares a
    // reallocation.
    text.reserve(kDocumentSize + 512);
    for (std::uint64_t id = 1; text.size() < kDocumentSize; ++id) {
      text += fmt::format(
          R"({{"id":{},"name":"customer-{:x}","city":"{}","amount":{},"ratio":{},)"
          R"("count":{},"active":{},"created":"2024-{:02}-{:02}T{:02}:{:02}:{:02}Z"}})"
          "\n",
          id, random() % 1000000, kCities[random() % 8], amount(random),
          static_cast<double>(random() % 10000) / 10000, random() % 5000, random() % 2 == 0,
          1 + random() % 12, 1 + random() % 28, random() % 24, random() % 60, random() % 60);
    }
    return text;
  }();
  return document;
}

// Counts the bytes and drops them, so that no storage cost enters the measurement.
class NullWriter final : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    size += data.size();
    return {};
  }
  std::size_t size = 0;
};

// Zips the document as one entry, deflated in blocks on `parallel` where given, once per
// iteration; the archive's share of the document's size goes into the counters.
void ZipDocument(benchmark::State& state, const lib::zip::Parallel* parallel) {
  const std::string& document = Document();
  std::size_t compressed = 0;
  for (auto _ : state) {
    NullWriter null;
    base::BufferedWriter buffered(null);
    lib::zip::Writer zip(buffered);
    base::Writer* sink = parallel != nullptr ? zip.Create("page-1.json", kLevel, *parallel).value()
                                             : zip.Create("page-1.json", kLevel).value();
    for (std::size_t at = 0; at < document.size(); at += kPiece) {
      if (sink->Write(std::string_view(document).substr(at, kPiece))) state.SkipWithError("write");
    }
    if (zip.Close() || buffered.Flush()) state.SkipWithError("close");
    compressed = null.size;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
  state.counters["compressed_share"] = static_cast<double>(compressed) / document.size();
}

void BM_ZipWriter(benchmark::State& state) { ZipDocument(state, nullptr); }
BENCHMARK(BM_ZipWriter)->Unit(benchmark::kMillisecond);

// Arguments: pool threads, block size in KiB.
void BM_ZipWriterParallel(benchmark::State& state) {
  base::WorkPool pool(static_cast<std::size_t>(state.range(0)));
  const lib::zip::Parallel parallel{.pool = pool,
                                    .block_size = static_cast<std::size_t>(state.range(1)) << 10};
  ZipDocument(state, &parallel);
  state.counters["threads"] = static_cast<double>(pool.Threads());
}
BENCHMARK(BM_ZipWriterParallel)
    ->ArgsProduct({{base::UsableProcessors()}, {128, 256, 512, 1024}})
    ->Args({1, 256})
    ->Args({4, 256})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_RawZlib(benchmark::State& state) {
  const std::string& document = Document();
  std::string out(64 * 1024, '\0');
  std::size_t compressed = 0;
  for (auto _ : state) {
    z_stream stream{};
    // Negative window bits ask zlib for raw deflate data with a 32 KiB window, without the zlib
    // header and checksum.
    deflateInit2(&stream, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    compressed = 0;
    auto drain = [&](int flush) {
      // A full output buffer may mean that more is pending, so deflate is called again until it
      // leaves room. A last round that leaves 1000 bytes free adds 65536 - 1000 = 64536.
      do {
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, flush);
        compressed += out.size() - stream.avail_out;
      } while (stream.avail_out == 0);
    };
    for (std::size_t at = 0; at < document.size(); at += kPiece) {
      const std::string_view piece = std::string_view(document).substr(at, kPiece);
      // The cast only satisfies zlib's non-const pointer type; deflate does not write to its
      // input.
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
      stream.avail_in = static_cast<uInt>(piece.size());
      drain(Z_NO_FLUSH);
    }
    // The input is used up by now; this brings out what deflate still holds back and ends the
    // stream.
    drain(Z_FINISH);
    deflateEnd(&stream);
    benchmark::DoNotOptimize(compressed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
  state.counters["compressed_share"] = static_cast<double>(compressed) / document.size();
}
BENCHMARK(BM_RawZlib)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
