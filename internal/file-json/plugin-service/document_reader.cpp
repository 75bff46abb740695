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
    auto space = out.Room(ctx, kBlock);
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

}  // namespace

base::Result<PaddedBuffer> ReadDocument(const base::Context& ctx, lib::httpclient::Body& body,
                                        std::int64_t length, base::MemoryBudget& budget,
                                        base::WorkPool& pool, ArrivingText* arriving) {
  auto grant = budget.Take(ctx, 0);
  if (!grant) return base::Fail(grant.error());
  PaddedBuffer buffer(std::move(*grant));
  // However the read ends, short of the text arriving whole (a failure, or no room for the
  // announced length), the walk lets go of the buffer before it moves or is freed: so this comes
  // after the buffer, to go before it.
  struct LetGo {
    ArrivingText* walk;
    void Now() {
      if (walk != nullptr) std::exchange(walk, nullptr)->Abandon();
    }
    void Ended(PaddedBuffer& text) {
      if (walk != nullptr)
        std::exchange(walk, nullptr)->End(text.data(), text.size(), text.allocated());
    }
    ~LetGo() { Now(); }
  } let_go{arriving};
  // Charged before a byte is read: what can never fit is refused without downloading it.
  const auto room = [&](std::size_t free) { return buffer.Room(ctx, free); };
  if (length > 0) {
    if (auto made = room(static_cast<std::size_t>(length)); !made) return base::Fail(made.error());
  } else {
    let_go.Now();  // the buffer will grow, and move
  }
  // The first two bytes tell gzip apart.
  auto start = room(2);
  if (!start) return base::Fail(start.error());
  auto head = ReadFull(body, *start, 2);
  if (!head) return base::Fail(head.error());
  if (*head == 2 && static_cast<unsigned char>(buffer.data()[0]) == 0x1f &&
      static_cast<unsigned char>(buffer.data()[1]) == 0x8b) {
    let_go.Now();
    const std::string magic(buffer.data(), 2);
    buffer.Clear();
    if (base::Error err = Inflate(ctx, body, magic, buffer)) return base::Fail(err);
    return buffer;
  }
  buffer.Commit(*head);
  // Within the announced length the buffer never grows. There, the end is looked for in a small
  // block of its own: making room for a block that usually stays empty would move the document.
  if (length > 0) {
    PagesAhead pages(buffer.data(), static_cast<std::size_t>(length), pool);
    while (buffer.size() < static_cast<std::size_t>(length)) {
      const std::size_t want = std::min(kBlock, static_cast<std::size_t>(length) - buffer.size());
      auto n = body.Read(buffer.Space(want), want);
      if (!n) return base::Fail(n.error());
      if (*n == 0) {
        let_go.Ended(buffer);
        return buffer;
      }
      buffer.Commit(*n);
      pages.Arrived(buffer.size());
      if (let_go.walk != nullptr) {
        let_go.walk->Arrived(buffer.data(), buffer.size(), buffer.allocated());
      }
    }
  }
  std::array<char, 4096> probe;
  auto n = body.Read(probe.data(), probe.size());
  if (!n) return base::Fail(n.error());
  if (*n == 0) {
    let_go.Ended(buffer);
    return buffer;
  }
  let_go.Now();
  auto more_room = room(*n);
  if (!more_room) return base::Fail(more_room.error());
  buffer.Append(std::string_view(probe.data(), *n));
  // Longer than announced, or not announced: it grows by blocks to its end.
  for (;;) {
    auto space = room(kBlock);
    if (!space) return base::Fail(space.error());
    auto more = body.Read(*space, kBlock);
    if (!more) return base::Fail(more.error());
    if (*more == 0) return buffer;
    buffer.Commit(*more);
  }
}

}  // namespace internal::file_json::plugin_service
