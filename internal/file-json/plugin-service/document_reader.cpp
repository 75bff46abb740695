#include "internal/file-json/plugin-service/document_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "internal/file-json/plugin-service/pages_ahead.h"

namespace internal::file_json::plugin_service {
namespace {

constexpr std::size_t kBlock = 1 << 20;

// Reads up to `size` bytes, as much as the body gives before its end.
base::Result<std::size_t> ReadFull(lib::httpclient::Body& body, char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    auto n = body.Read(buffer + got, size - got);
    if (!n) return n;
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

// Inflates the gzip stream whose first bytes are `head`, the rest still in `body`, into `out`.
base::Error Inflate(const base::Context& ctx, lib::httpclient::Body& body, std::string head,
                    PaddedBuffer& out) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
    return base::Error::New("gzip: cannot start inflating");
  }
  const struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  std::vector<char> in(kBlock);
  std::string_view pending = head;
  bool body_done = false;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (pending.empty() && !body_done) {
      auto n = body.Read(in.data(), in.size());
      if (!n) return n.error();
      body_done = *n == 0;
      pending = std::string_view(in.data(), *n);
    }
    if (pending.empty() && body_done) {
      return base::Error::New("gzip: unexpected end of the compressed stream");
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pending.data()));
    z.avail_in = static_cast<uInt>(pending.size());
    // What inflates is charged as it grows: a small stream may stand for a huge document.
    auto space = out.ChargedRoom(ctx, kBlock);
    if (!space) return space.error();
    z.next_out = reinterpret_cast<Bytef*>(*space);
    z.avail_out = static_cast<uInt>(kBlock);
    status = inflate(&z, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      return base::Error::New(std::string("gzip: ") + (z.msg != nullptr ? z.msg : "corrupt data"));
    }
    out.Commit(kBlock - z.avail_out);
    pending.remove_prefix(pending.size() - z.avail_in);
  }
  return {};
}

// Tells the walk, if there is one, what became of the buffer it reads: the text arrived whole, or
// the walk must stop reading it (a failure, or the buffer is about to move or be freed). However
// the read ends, the walk is told once: so this is made after the buffer, to go before it.
class WalkNotice {
 public:
  explicit WalkNotice(ArrivingText* walk) : walk_(walk) {}
  ~WalkNotice() { Abandon(); }
  WalkNotice(const WalkNotice&) = delete;
  WalkNotice& operator=(const WalkNotice&) = delete;

  void Arrived(PaddedBuffer& text) {
    if (walk_ != nullptr) walk_->Arrived(text.data(), text.size(), text.allocated());
  }
  void Ended(PaddedBuffer& text) {
    if (walk_ != nullptr)
      std::exchange(walk_, nullptr)->End(text.data(), text.size(), text.allocated());
  }
  void Abandon() {
    if (walk_ != nullptr) std::exchange(walk_, nullptr)->Abandon();
  }

 private:
  ArrivingText* walk_;
};

// Reads the body into `buffer`, which has room for its announced `length`, up to that length:
// within it the buffer never grows. Whether the body ended before.
base::Result<bool> ReadAnnounced(lib::httpclient::Body& body, std::size_t length,
                                 PaddedBuffer& buffer, base::WorkPool& pool, WalkNotice& walk) {
  PagesAhead pages(buffer.data(), length, pool);
  while (buffer.size() < length) {
    const std::size_t want = std::min(kBlock, length - buffer.size());
    auto n = body.Read(buffer.Room(want), want);
    if (!n) return base::Fail(n.error());
    if (*n == 0) return true;
    buffer.Commit(*n);
    pages.Arrived(buffer.size());
    walk.Arrived(buffer);
  }
  return false;
}

// Reads what follows the bytes in `buffer` to the end of the body. Mostly nothing, which is looked
// for in a small block of its own: making room for a block that usually stays empty would move
// the document. Else the buffer grows by blocks, and moves.
base::Error ReadRest(const base::Context& ctx, lib::httpclient::Body& body, PaddedBuffer& buffer,
                     WalkNotice& walk) {
  std::array<char, 4096> probe;
  auto n = body.Read(probe.data(), probe.size());
  if (!n) return n.error();
  if (*n == 0) {
    walk.Ended(buffer);
    return {};
  }
  walk.Abandon();
  if (auto room = buffer.ChargedRoom(ctx, *n); !room) return room.error();
  buffer.Append(std::string_view(probe.data(), *n));
  for (;;) {
    auto space = buffer.ChargedRoom(ctx, kBlock);
    if (!space) return space.error();
    auto more = body.Read(*space, kBlock);
    if (!more) return more.error();
    if (*more == 0) return {};
    buffer.Commit(*more);
  }
}

}  // namespace

base::Result<PaddedBuffer> ReadDocument(const base::Context& ctx, lib::httpclient::Body& body,
                                        std::int64_t length, base::MemoryBudget& budget,
                                        base::WorkPool& pool, ArrivingText* arriving) {
  auto grant = budget.Take(ctx, 0);
  if (!grant) return base::Fail(grant.error());
  PaddedBuffer buffer(std::move(*grant));
  WalkNotice walk(arriving);
  // Charged before a byte is read: what can never fit is refused without downloading it.
  if (length > 0) {
    auto made = buffer.ChargedRoom(ctx, static_cast<std::size_t>(length));
    if (!made) return base::Fail(made.error());
  } else {
    walk.Abandon();  // the buffer will grow, and move
  }
  // The first two bytes tell gzip apart.
  auto start = buffer.ChargedRoom(ctx, 2);
  if (!start) return base::Fail(start.error());
  auto head = ReadFull(body, *start, 2);
  if (!head) return base::Fail(head.error());
  if (*head == 2 && static_cast<unsigned char>(buffer.data()[0]) == 0x1f &&
      static_cast<unsigned char>(buffer.data()[1]) == 0x8b) {
    walk.Abandon();
    const std::string magic(buffer.data(), 2);
    buffer.Clear();
    if (base::Error err = Inflate(ctx, body, magic, buffer)) return base::Fail(err);
    return buffer;
  }
  buffer.Commit(*head);
  if (length > 0) {
    auto ended = ReadAnnounced(body, static_cast<std::size_t>(length), buffer, pool, walk);
    if (!ended) return base::Fail(ended.error());
    if (*ended) {
      walk.Ended(buffer);
      return buffer;
    }
  }
  if (base::Error err = ReadRest(ctx, body, buffer, walk)) return base::Fail(err);
  return buffer;
}

}  // namespace internal::file_json::plugin_service
