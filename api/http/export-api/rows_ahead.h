#pragma once

// Pieces of a row stream read ahead of its decoder, the rows of each piece that follows a line
// feed encoded on the shared pool meanwhile; and, for the decoder, the body in order from
// wherever the reading in order stands.
//
// The reader of the pieces takes a piece's rows only where the reading in order stands at the
// piece's first byte with nothing of a value left before it, so the rows it takes are the body's
// rows; everything else is read in order, which drops the encoding of a piece it reads into.
// Memory: at most `pieces` pieces are ahead, each its `piece_bytes` of body, its rows' text (room
// for twice as much) and its encoder's buffers; with the defaults about 12 MiB per export.

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "api/http/export-api/body_pieces.h"
#include "api/http/export-api/piece_rows.h"
#include "api/http/export-api/row_decoder.h"
#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/work_pool.h"
#include "internal/plugin-use-case/exporter.h"
#include "lib/http/request.h"

namespace api::http::export_api {

struct AheadLimits {
  std::size_t piece_bytes = 256 * 1024;
  // Pieces ahead, and never more than the pool's threads and one: the writer's own thread
  // encodes a piece that no pool thread has taken by the time it is wanted. 0: none.
  std::size_t pieces = 16;
};

class RowsAhead final : public base::Reader {
 public:
  RowsAhead(lib::http::Request& body, const RowLimits& rows, AheadLimits limits = {});
  // Stops the work on the pieces first.
  ~RowsAhead() override;
  RowsAhead(const RowsAhead&) = delete;
  RowsAhead& operator=(const RowsAhead&) = delete;

  // The body in order: what is left of the pieces read ahead, then the rest. Reading into a piece
  // drops its encoding, or waits for it where a thread has begun it.
  [[nodiscard]] base::Result<std::size_t> Read(char* buffer, std::size_t size) override;

  // Reads pieces until as many as may be are ahead or the body has been read (nothing once `ctx`
  // has ended), and starts encoding the rows of each that follows a line feed, through `format`,
  // on `pool`. What the connection throws goes to the caller.
  void TopUp(const base::Context& ctx,
             const std::shared_ptr<const internal::plugin_use_case::RowFormat>& format,
             base::WorkPool& pool);

  // Whether rows encoded ahead begin where the reading in order stands.
  bool RowsHere() const { return !pieces_.empty() && pieces_.front()->ahead; }
  // Those rows: waits for their encoding, and does it here if no thread has taken it. Rethrows
  // what the work threw.
  const PieceRows& TakeRowsHere();
  // Moves the reading in order past the rows taken; their text stays valid until the next TopUp.
  void PassRows();

  // Drops every encoding not begun and waits for the others.
  void Stop() noexcept;

 private:
  struct Piece {
    Piece(std::size_t capacity, const RowLimits& limits);

    std::unique_ptr<char[]> bytes;
    BodyPiece read_as;
    std::size_t read = 0;  // bytes the reading in order has passed
    bool ahead = false;    // `rows` are, or are being, encoded from `read`
    bool resume = false;   // they ended for room: the rest is encoded when wanted
    PieceEncoder encoder;
    PieceRows rows;
    base::PoolTask encoding;  // last: it ends before what it uses goes
  };

  // On a pool thread, or here: the rows of `piece` from where the reading in order stands.
  static void Encode(Piece& piece, const internal::plugin_use_case::RowFormat& format,
                     std::size_t room);
  // The front piece, read to its end or past its rows, is kept for a later one.
  void Recycle();

  BodyPieces body_;
  const RowLimits row_limits_;
  const AheadLimits limits_;
  std::shared_ptr<const internal::plugin_use_case::RowFormat> format_;
  std::deque<std::unique_ptr<Piece>> pieces_;  // read ahead, oldest first
  std::vector<std::unique_ptr<Piece>> spare_;  // their room, for the next ones
};

}  // namespace api::http::export_api
