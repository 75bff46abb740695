#include "internal/file-json/plugin-service/document_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/file-json/plugin-service/pages_ahead.h"

namespace internal::file_json::plugin_service {
namespace {

constexpr std::size_t kBlock = 1 << 20;

// Reads up to `size` bytes, as much as the body gives before its end.
base::Result<std::size_t> ReadFull(base::Reader& body, char* buffer, std::size_t size) {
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
base::Error Inflate(const base::Context& ctx, base::Reader& body, std::string head,
                    DocumentText& out) {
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
    if (base::Error err = out.Commit(kBlock - z.avail_out)) return err;
    pending.remove_prefix(pending.size() - z.avail_in);
  }
  return {};
}

// Tells the walk, if there is one, what became of the text it reads: it arrived whole, or the
// walk must stop reading it (a failure, or the text is about to move or go). However the read
// ends, the walk is told once: so this is made after the text, to go before it.
class WalkNotice {
 public:
  explicit WalkNotice(ArrivingText* walk) : walk_(walk) {}
  ~WalkNotice() { Abandon(); }
  WalkNotice(const WalkNotice&) = delete;
  WalkNotice& operator=(const WalkNotice&) = delete;

  void Arrived(const DocumentText& text) {
    if (walk_ != nullptr) walk_->Arrived(text.data(), text.size(), text.readable());
  }
  void Ended(const DocumentText& text) {
    if (walk_ != nullptr) {
      std::exchange(walk_, nullptr)->End(text.data(), text.size(), text.readable());
    }
  }
  void Abandon() {
    if (walk_ != nullptr) std::exchange(walk_, nullptr)->Abandon();
  }

 private:
  ArrivingText* walk_;
};

// Reads the body into `text`, which has room for its announced `length`, up to that length:
// within it the text never moves. Whether the body ended before.
base::Result<bool> ReadAnnounced(const base::Context& ctx, base::Reader& body, std::size_t length,
                                 DocumentText& text, base::WorkPool& pool, WalkNotice& walk) {
  std::optional<PagesAhead> pages;
  if (PaddedBuffer* memory = text.Memory()) pages.emplace(memory->data(), length, pool);
  while (text.size() < length) {
    const std::size_t want = std::min(kBlock, length - text.size());
    auto room = text.Room(ctx, want);
    if (!room) return base::Fail(room.error());
    auto n = body.Read(*room, want);
    if (!n) return base::Fail(n.error());
    if (*n == 0) return true;
    if (base::Error err = text.Commit(*n)) return base::Fail(err);
    if (pages) pages->Arrived(text.size());
    walk.Arrived(text);
  }
  return false;
}

// Reads what follows the text to the end of the body. Mostly nothing, which is looked for in a
// small block of its own: making room for a block that usually stays empty would move the text.
// Else the text grows by blocks, and moves.
base::Error ReadRest(const base::Context& ctx, base::Reader& body, DocumentText& text,
                     WalkNotice& walk) {
  std::array<char, 4096> probe;
  auto n = body.Read(probe.data(), probe.size());
  if (!n) return n.error();
  if (*n == 0) {
    walk.Ended(text);
    return {};
  }
  walk.Abandon();
  std::size_t got = *n;
  for (;;) {
    auto space = text.Room(ctx, got + kBlock);
    if (!space) return space.error();
    if (got > 0) std::memcpy(*space, probe.data(), got);
    auto more = body.Read(*space + got, kBlock);
    if (!more) return more.error();
    if (base::Error err = text.Commit(got + *more)) return err;
    if (*more == 0) return {};
    got = 0;
  }
}

}  // namespace

base::Result<DocumentText> ReadDocument(const base::Context& ctx, base::Reader& body,
                                        std::int64_t length, const DocumentHomes& homes,
                                        base::WorkPool& pool, ArrivingText* arriving) {
  auto grant = homes.budget.Take(ctx, 0);
  if (!grant) return base::Fail(grant.error());
  DocumentText text(std::move(*grant), homes);
  WalkNotice walk(arriving);
  // Room taken before a byte is read: what can never fit is refused without downloading it.
  if (length > 0) {
    if (base::Error err = text.Reserve(ctx, static_cast<std::size_t>(length))) {
      return base::Fail(err);
    }
  } else {
    walk.Abandon();  // the text will grow, and move
  }
  // The first two bytes tell gzip apart.
  auto start = text.Room(ctx, 2);
  if (!start) return base::Fail(start.error());
  auto head = ReadFull(body, *start, 2);
  if (!head) return base::Fail(head.error());
  if (*head == 2 && static_cast<unsigned char>((*start)[0]) == 0x1f &&
      static_cast<unsigned char>((*start)[1]) == 0x8b) {
    walk.Abandon();
    if (base::Error err = Inflate(ctx, body, std::string(*start, 2), text)) return base::Fail(err);
    return text;
  }
  if (base::Error err = text.Commit(*head)) return base::Fail(err);
  if (length > 0) {
    auto ended = ReadAnnounced(ctx, body, static_cast<std::size_t>(length), text, pool, walk);
    if (!ended) return base::Fail(ended.error());
    if (*ended) {
      walk.Ended(text);
      return text;
    }
  }
  if (base::Error err = ReadRest(ctx, body, text, walk)) return base::Fail(err);
  return text;
}

}  // namespace internal::file_json::plugin_service
