#pragma once

// Test doubles shared by this package's tests: request bodies that remember how much of them was
// read, use cases with and without export, a request answered into memory, and rows as text.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/http/export-api/export_api.h"
#include "base/io.h"
#include "base/work_pool.h"
#include "internal/plugin-use-case/exporter.h"
#include "lib/http/testing/recorder.h"
#include "lib/log/logger.h"
#include "lib/log/testing/recording_hook.h"

namespace api::http::export_api::testing {

namespace pc = tools::remote::plugin_client;
namespace uc = ::internal::plugin_use_case;

inline constexpr std::string_view kNoTrace = "00000000000000000000000000000000";

// A row as a JSON array of its values' texts.
inline std::string ArrayOf(uc::RowView row) {
  std::string text = "[";
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) text += ',';
    text += row[i];
  }
  return text + "]";
}
inline std::string ArrayOf(const uc::Row& row) { return ArrayOf(row.View()); }

// Rows written as their JSON arrays, each followed by a line feed, for a writer of `width`
// columns.
class ArrayLines final : public uc::RowFormat {
 public:
  explicit ArrayLines(std::size_t width) : width_(width) {}
  std::size_t Width() const override { return width_; }
  std::size_t SizeBound(uc::RowView row) const override { return row.TextSize() + row.size() + 3; }
  void Append(uc::RowView row, std::string& out) const override {
    out += ArrayOf(row);
    out += '\n';
  }

 private:
  std::size_t width_;
};

// The rows of `rows` through ArrayLines as JSON arrays, up to the end, the first row of the wrong
// width (then `mismatched`, if given, holds its width) or `limit` rows.
inline std::vector<std::string> ArraysOf(uc::RowSource& rows, std::size_t width,
                                         base::WorkPool& pool,
                                         std::optional<std::size_t>* mismatched = nullptr,
                                         std::size_t limit = SIZE_MAX) {
  const auto format = std::make_shared<const ArrayLines>(width);
  std::vector<std::string> arrays;
  while (arrays.size() < limit) {
    const uc::RowsText step = rows.Next(format, pool);
    std::string_view text = step.text;
    while (!text.empty()) {
      const std::size_t line = text.find('\n');
      arrays.emplace_back(text.substr(0, line));
      text.remove_prefix(line + 1);
    }
    if (step.mismatched_width) {
      if (mismatched != nullptr) *mismatched = step.mismatched_width;
      break;
    }
    if (step.text.empty()) break;
  }
  return arrays;
}

// A request body held in memory, handed out at most `piece` bytes per read (0: as much as asked),
// that counts the bytes read and can fail once `fail_at` bytes have gone.
class Body final : public base::Reader {
 public:
  explicit Body(std::string data, std::size_t piece = 0) : data_(std::move(data)), piece_(piece) {}

  [[nodiscard]] base::Result<std::size_t> Read(char* buffer, std::size_t size) override {
    if (failure && read == fail_at) return base::Fail(failure);
    std::size_t n = std::min(size, data_.size() - read);
    if (piece_ > 0) n = std::min(n, piece_);
    if (failure) n = std::min(n, fail_at - read);
    std::memcpy(buffer, data_.data() + read, n);
    read += n;
    ++reads;
    return n;
  }

  std::size_t Size() const { return data_.size(); }

  std::size_t read = 0;
  int reads = 0;
  base::Error failure;
  std::size_t fail_at = 0;

 private:
  std::string data_;
  std::size_t piece_;
};

// A use case with the four plugin operations only; none of them is used by the export API.
class PlainUseCase : public virtual uc::Interface {
 public:
  base::Error CheckConnection(const base::Context&, const pc::ConnectRequest&) override {
    return {};
  }
  [[nodiscard]] base::Result<pc::GetColumnsResponse> GetColumns(
      const base::Context&, const pc::GetColumnsRequest&) override {
    return pc::GetColumnsResponse{};
  }
  pc::InfoResponse Info(const base::Context&) override { return {}; }
  std::unique_ptr<uc::LoadStream> LoadData(const base::Context&,
                                           const pc::LoadDataRequest&) override {
    // Never asked for by the export API.
    struct NoLoad final : uc::LoadStream {
      std::optional<uc::LoadEvent> Next(const base::Context&) override { return std::nullopt; }
    };
    return std::make_unique<NoLoad>();
  }
};

// A finished file in memory. Its state outlives it, so that tests see what became of it.
struct FileState {
  std::string data = {};
  std::size_t read = 0;
  bool closed = false;
  base::Error read_failure = {};
  base::Error close_failure = {};
};

class MemoryFile final : public base::ReadCloser {
 public:
  explicit MemoryFile(std::shared_ptr<FileState> state) : state_(std::move(state)) {}
  [[nodiscard]] base::Result<std::size_t> Read(char* buffer, std::size_t size) override {
    if (state_->read_failure) return base::Fail(state_->read_failure);
    const std::size_t n = std::min(size, state_->data.size() - state_->read);
    std::memcpy(buffer, state_->data.data() + state_->read, n);
    state_->read += n;
    return n;
  }
  base::Error Close() override {
    state_->closed = true;
    return state_->close_failure;
  }

 private:
  std::shared_ptr<FileState> state_;
};

// A use case that exports. Its writer takes the rows the way the real one does, on a pool of its
// own: to the last row, stopping at the first row whose length differs from the column list. It
// records what it was given and answers what the test set.
class ExportingUseCase final : public PlainUseCase, public uc::ExporterInterface {
 public:
  [[nodiscard]] base::Result<std::string> CreateArchive(const base::Context&) override {
    calls.push_back("CreateArchive");
    if (failure) return base::Fail(failure);
    return std::string("archive-7");
  }
  [[nodiscard]] base::Result<std::unique_ptr<base::ReadCloser>> DownloadArchive(
      const base::Context&, const std::string& archive_id) override {
    calls.push_back("DownloadArchive " + archive_id);
    if (failure) return base::Fail(failure);
    return std::make_unique<MemoryFile>(file);
  }
  [[nodiscard]] base::Result<std::unique_ptr<base::ReadCloser>> Export(
      const base::Context&, const uc::ExportParams& params) override {
    calls.push_back("Export");
    if (base::Error err = Write(params)) return base::Fail(err);
    return std::make_unique<MemoryFile>(file);
  }
  base::Error ExportToArchive(const base::Context&, const uc::ArchiveParams& archive,
                              const uc::ExportParams& params) override {
    calls.push_back("ExportToArchive " + archive.ID + " " + archive.NewPageName);
    return Write(params);
  }

  std::vector<std::string> calls;
  std::vector<uc::ColumnInfo> columns;  // as the writer was given them
  std::vector<std::string> rows;        // as the writer took them, as JSON arrays
  base::Error failure;                  // given at once, before any row is taken
  base::Error after_rows;               // given once all rows are taken
  std::shared_ptr<FileState> file = std::make_shared<FileState>(FileState{.data = "document"});

 private:
  base::Error Write(const uc::ExportParams& params) {
    columns = params.ColumnsInfo;
    if (failure) return failure;
    std::optional<std::size_t> mismatched;
    rows = ArraysOf(*params.RowsChan, columns.size(), pool_, &mismatched);
    if (mismatched) {
      return base::Wrap(
          base::Error::Of(uc::ColumnNumberMismatchError{.NumOfColumnsExpected = columns.size(),
                                                        .NumOfColumnsActual = *mismatched}),
          "export writeRow failed");
    }
    return after_rows;
  }

  base::WorkPool pool_{2};
};

// One POST request on a route with path parameters, answered into memory.
struct Call {
  explicit Call(std::string body, std::vector<lib::http::Param> params = {},
                base::Context ctx = base::Context::Background(), std::size_t piece = 0)
      : body_source(std::move(body), piece), c(request, recorder, std::move(ctx)) {
    request.method = "POST";
    request.SetBody(&body_source);
    c.SetHandlers(nullptr, "", std::move(params));
  }

  lib::http::Request request;
  Body body_source;
  lib::http::testing::FlushRecorder recorder;
  lib::http::Context c;
};

}  // namespace api::http::export_api::testing
