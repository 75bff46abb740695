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

// Inflates the gzip stream whose first bytes are `head`, the rest still in `body`.
base::Result<PaddedBuffer> Inflate(lib::httpclient::Body& body, std::string head) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
    return base::Fail(base::Error::New("gzip: cannot start inflating"));
  }
  PaddedBuffer out;
  std::vector<char> in(kBlock);
  std::string_view pending = head;
  bool body_done = false;
  int status = Z_OK;
  base::Error failure;
  while (status != Z_STREAM_END) {
    if (pending.empty() && !body_done) {
      auto n = body.Read(in.data(), in.size());
      if (!n) {
        failure = n.error();
        break;
      }
      body_done = *n == 0;
      pending = std::string_view(in.data(), *n);
    }
    if (pending.empty() && body_done) {
      failure = base::Error::New("gzip: unexpected end of the compressed stream");
      break;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pending.data()));
    z.avail_in = static_cast<uInt>(pending.size());
    char* space = out.Space(kBlock);
    z.next_out = reinterpret_cast<Bytef*>(space);
    z.avail_out = static_cast<uInt>(kBlock);
    status = inflate(&z, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      failure =
          base::Error::New(std::string("gzip: ") + (z.msg != nullptr ? z.msg : "corrupt data"));
      break;
    }
    out.Commit(kBlock - z.avail_out);
    pending.remove_prefix(pending.size() - z.avail_in);
  }
  inflateEnd(&z);
  if (failure) return base::Fail(failure);
  return out;
}

}  // namespace

base::Result<PaddedBuffer> ReadDocument(lib::httpclient::Body& body, std::int64_t length,
                                        ArrivingText* arriving) {
  PaddedBuffer buffer;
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
  if (length > 0) {
    buffer.Space(static_cast<std::size_t>(length));
  } else {
    let_go.Now();  // the buffer will grow, and move
  }
  // The first two bytes tell gzip apart.
  auto head = ReadFull(body, buffer.Space(2), 2);
  if (!head) return base::Fail(head.error());
  if (*head == 2 && static_cast<unsigned char>(buffer.data()[0]) == 0x1f &&
      static_cast<unsigned char>(buffer.data()[1]) == 0x8b) {
    let_go.Now();
    return Inflate(body, std::string(buffer.data(), 2));
  }
  buffer.Commit(*head);
  // Within the announced length the buffer never grows. There, the end is looked for in a small
  // block of its own: making room for a block that usually stays empty would move the document.
  if (length > 0) {
    PagesAhead pages(buffer.data(), static_cast<std::size_t>(length));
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
  buffer.Append(std::string_view(probe.data(), *n));
  // Longer than announced, or not announced: it grows by blocks to its end.
  for (;;) {
    auto more = body.Read(buffer.Space(kBlock), kBlock);
    if (!more) return base::Fail(more.error());
    if (*more == 0) return buffer;
    buffer.Commit(*more);
  }
}

}  // namespace internal::file_json::plugin_service
