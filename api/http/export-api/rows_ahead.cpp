/*
 * Pieces circulate between two lists: TopUp fills one and queues it, and Recycle puts it back
 * among the spares, so a new buffer is allocated only when no spare is left. The front piece is
 * consumed either as encoded rows, by TakeRowsHere and then PassRows, or as raw bytes by Read.
 * Both move the same offset, so a caller can change from one to the other inside a piece.
 */
#include "api/http/export-api/rows_ahead.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace api::http::export_api {

namespace uc = ::internal::plugin_use_case;

RowsAhead::Piece::Piece(std::size_t capacity, const RowLimits& limits)
    : bytes(std::make_unique_for_overwrite<char[]>(capacity)), encoder(limits) {}

RowsAhead::RowsAhead(lib::http::Request& body, const RowLimits& rows, AheadLimits limits)
    : body_(body), row_limits_(rows), limits_(limits) {}

RowsAhead::~RowsAhead() { Stop(); }

void RowsAhead::Encode(Piece& piece, const uc::RowFormat& format, std::size_t room) {
  piece.encoder.Encode(std::string_view(piece.bytes.get(), piece.read_as.size), piece.read_as.last,
                       piece.read, format, room, piece.rows);
}

void RowsAhead::TopUp(const base::Context& ctx, const std::shared_ptr<const uc::RowFormat>& format,
                      base::WorkPool& pool) {
  format_ = format;
  // With 3 pool threads and the default 16 pieces, min(16, 4) allows 4 ahead; a pool without
  // threads still allows one.
  const std::size_t most = std::min(limits_.pieces, pool.Threads() + 1);
  const std::size_t room = 2 * limits_.piece_bytes;
  while (pieces_.size() < most && body_.More() && !ctx.Done()) {
    std::unique_ptr<Piece> piece;
    if (spare_.empty()) {
      piece = std::make_unique<Piece>(limits_.piece_bytes, row_limits_);
    } else {
      piece = std::move(spare_.back());
      spare_.pop_back();
    }
    piece->read_as = body_.ReadPiece(ctx, piece->bytes.get(), limits_.piece_bytes);
    if (piece->read_as.size == 0) {
      spare_.push_back(std::move(piece));
      return;
    }
    piece->read = 0;
    piece->resume = false;
    piece->ahead = piece->read_as.starts_line;
    if (piece->ahead) {
      // The task holds a bare pointer: the piece lives behind a unique_ptr, so its address stays
      // put when the queue changes.
      piece->encoding = base::PoolTask(
          pool, [target = piece.get(), format, room] { Encode(*target, *format, room); });
    }
    pieces_.push_back(std::move(piece));
  }
}

const PieceRows& RowsAhead::TakeRowsHere() {
  Piece& piece = *pieces_.front();
  if (piece.resume) {
    piece.resume = false;
    Encode(piece, *format_, 2 * limits_.piece_bytes);
  } else {
    piece.encoding.Wait();
  }
  return piece.rows;
}

void RowsAhead::PassRows() {
  Piece& piece = *pieces_.front();
  piece.read = piece.rows.taken;
  switch (piece.rows.end) {
    case PieceEnd::kRowLevel:
      Recycle();
      break;
    case PieceEnd::kFull:
      piece.resume = true;
      break;
    // With rows taken up to byte 90 of 100, RowsHere turns false and Read hands out the last 10
    // bytes.
    case PieceEnd::kInsideRow:
    case PieceEnd::kMismatch:
      piece.ahead = false;
      break;
  }
}

base::Result<std::size_t> RowsAhead::Read(char* buffer, std::size_t size) {
  while (!pieces_.empty()) {
    Piece& piece = *pieces_.front();
    if (piece.ahead) {
      // Comes before `read` moves, since a running Encode still uses that offset.
      piece.encoding.Reset();
      piece.ahead = false;
      piece.resume = false;
    }
    const std::size_t n = std::min(size, piece.read_as.size - piece.read);
    std::memcpy(buffer, piece.bytes.get() + piece.read, n);
    piece.read += n;
    // Gone at once, so that the next piece's rows are seen where it begins.
    if (piece.read == piece.read_as.size) Recycle();
    // Nothing copied though bytes were wanted means this piece was used up, so the loop tries the
    // next; returning 0 here would look like the end.
    if (n > 0 || size == 0) return n;
  }
  return body_.Read(buffer, size);
}

void RowsAhead::Recycle() {
  spare_.push_back(std::move(pieces_.front()));
  pieces_.pop_front();
}

void RowsAhead::Stop() noexcept {
  for (const auto& piece : pieces_) {
    piece->encoding.Reset();
    piece->ahead = false;
    piece->resume = false;
  }
}

}  // namespace api::http::export_api
