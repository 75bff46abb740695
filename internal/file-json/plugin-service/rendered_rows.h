#pragma once

// The rows of a checked document, rendered window by window on the pool: the next few windows are
// handed to it ahead of the caller, who takes them in document order and renders itself any that
// no pool thread has begun, rather than wait. A window whose rows take more than kPieceBytes comes
// out in pieces of about that size, the later ones rendered by the caller as it takes them. So
// memory stays bounded whatever the document's size or the request's columns: a few pieces, each
// of at most kPieceBytes and one row.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/work_pool.h"
#include "internal/file-json/plugin-service/document.h"
#include "internal/file-json/plugin-service/item_row_writer.h"
#include "internal/file-json/plugin-service/written_text.h"
#include "tools/types/tabular.h"

namespace internal::file_json::plugin_service {

class RenderedRows {
 public:
  // A piece of rows stops after the row that takes it past this many bytes.
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
  // Windows handed to the pool ahead of the caller: one more than the pool has threads, so that
  // every thread can render while the caller sends (a pool of 15 threads rendering four windows
  // ahead kept a 1 GB load at two thirds of its speed), within these bounds, and no more than a
  // sixteenth of the document's windows beyond the least, so that what is rendered ahead stays a
  // small share of a small document.
  static constexpr std::size_t kLeastAhead = 4;
  static constexpr std::size_t kMostAhead = 16;
  static std::size_t WindowsAhead(std::size_t pool_threads, std::size_t windows);

  // The rows of one window, or of a piece of one, each followed by a comma, so that a run of them
  // reads as the inside of a list: row k ends at ends[k], and its comma stands there.
  struct Piece {
    WrittenText text;
    std::vector<std::size_t> ends;
    // Where the window goes on, when its rows did not all fit in this piece.
    std::optional<JSONScheme::ItemPosition> rest;

    std::size_t Rows() const { return ends.size(); }
    // Rows first .. first + count - 1 (count > 0), separated by commas.
    std::string_view Run(std::size_t first, std::size_t count) const {
      const std::size_t begin = first == 0 ? 0 : ends[first - 1] + 1;
      return text.View().substr(begin, ends[first + count - 1] - begin);
    }
  };

  // `document` and `pool` outlive this.
  RenderedRows(const base::Context& ctx, const JSONScheme& document,
               const std::vector<tools::types::ColumnInfo>& columns, base::WorkPool& pool);
  // Drops what no pool thread has begun and waits for the rest.
  ~RenderedRows();
  RenderedRows(const RenderedRows&) = delete;
  RenderedRows& operator=(const RenderedRows&) = delete;

  // Renders rows of `document`'s window `window` into `out` on this thread, from `from` (the
  // window's first item by default) until the window ends or the rows take kPieceBytes. Fails
  // where a row copies too much (ItemRowWriter::WriteRow).
  static base::Error Render(const JSONScheme& document, ItemRowWriter& writer, std::size_t window,
                            Piece& out, std::optional<JSONScheme::ItemPosition> from = {});

  // The next piece of rows, valid until the next call; null after the last one, or once `ctx` has
  // ended. Fails as Render does; throws what rendering threw (running out of memory, say).
  [[nodiscard]] base::Result<const Piece*> Next();

 private:
  // A window handed to the pool: window w goes to slot w % slots_.size().
  struct Slot {
    explicit Slot(const std::vector<tools::types::ColumnInfo>& columns) : writer(columns) {}
    ItemRowWriter writer;
    Piece out;
    base::Error failed;
    base::PoolTask task;  // last: it uses the above
  };

  void HandToPool(std::size_t window);
  // The slot handed out last is free again: it takes the next window not handed to the pool yet.
  void Refill();

  const base::Context ctx_;
  const JSONScheme& document_;
  base::WorkPool& pool_;
  std::size_t next_ = 0;    // the window whose first piece Next hands out next
  std::size_t posted_ = 0;  // windows handed to the pool so far
  Slot* handed_ = nullptr;  // the slot handed out last, until the next call
  // The later pieces of the window handed out last, rendered here.
  std::optional<JSONScheme::ItemPosition> rest_;
  std::size_t rest_window_ = 0;
  ItemRowWriter own_writer_;
  Piece own_;
  std::vector<Slot> slots_;  // last: their tasks use all of the above
};

}  // namespace internal::file_json::plugin_service
