#pragma once

// What the export API asks of a plugin that can export: tables streamed in, written out as JSON
// documents alone or as pages of a zip archive.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/work_pool.h"
#include "internal/plugin-use-case/row.h"

namespace internal::plugin_use_case {

// One column of an exported table (not the plugin protocol's ColumnInfo).
struct ColumnInfo {
  std::string Name;
  std::string ColumnType;  // the platform's type name, written out unchanged
};

// How the writer of an export turns a row into its piece of the document. A source may use it on
// several threads at once, and for as long as it keeps work that it started: it changes nothing.
class RowFormat {
 public:
  virtual ~RowFormat() = default;
  // The number of values every row must have.
  virtual std::size_t Width() const = 0;
  // The most bytes Append writes for `row`, which has Width() values.
  virtual std::size_t SizeBound(RowView row) const = 0;
  // Appends the text of `row`, which has Width() values, to `out`.
  virtual void Append(RowView row, std::string& out) const = 0;
};

// What a source hands the writer at each step.
struct RowsText {
  // The texts of the next rows, back to back, as the format writes them; valid until the next
  // call. Empty only at the end of the rows.
  std::string_view text;
  // Set when the row after `text` has this many values instead of the format's Width(): the rows
  // end there.
  std::optional<std::size_t> mismatched_width;
};

// Where the writer of an export takes its rows from, on its own thread.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // The text of the next rows through `format`. A source may encode rows ahead of the writer on
  // `pool`, which every request shares; it keeps `format` for that work, and ends the work before
  // it goes itself. Rows that end before the table does (a malformed row, a client gone) end the
  // same way as at its end: their producer tells its own caller why.
  virtual RowsText Next(const std::shared_ptr<const RowFormat>& format, base::WorkPool& pool) = 0;
};

// Rows are taken until there are no more.
struct ExportParams {
  std::vector<ColumnInfo> ColumnsInfo;
  RowSource* RowsChan = nullptr;
};

struct ArchiveParams {
  std::string ID;
  std::string NewPageName;
};

// A row whose length differs from the column list.
struct ColumnNumberMismatchError {
  std::size_t NumOfColumnsExpected = 0;
  std::size_t NumOfColumnsActual = 0;
  std::string Text() const;
};

// No archive has the identifier, or another request is using it.
extern const base::Error kArchiveNotExistOrInUse;

// A new archive refused because the most are open already (a 503 service error) may be asked for
// again after this long: enough for a download to end.
inline constexpr std::chrono::seconds kArchiveRetryAfter{30};

class ExporterInterface {
 public:
  virtual ~ExporterInterface() = default;
  // Fails with a 503 service error while the most archives are open.
  [[nodiscard]] virtual base::Result<std::string> CreateArchive(const base::Context& ctx) = 0;
  // The finished zip file, read from its start.
  [[nodiscard]] virtual base::Result<std::unique_ptr<base::ReadCloser>> DownloadArchive(
      const base::Context& ctx, const std::string& archive_id) = 0;
  // The export document, read from its start.
  [[nodiscard]] virtual base::Result<std::unique_ptr<base::ReadCloser>> Export(
      const base::Context& ctx, const ExportParams& params) = 0;
  [[nodiscard]] virtual base::Error ExportToArchive(const base::Context& ctx,
                                                    const ArchiveParams& archive,
                                                    const ExportParams& params) = 0;
};

}  // namespace internal::plugin_use_case
