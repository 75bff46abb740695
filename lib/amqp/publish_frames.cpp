#include "lib/amqp/publish_frames.h"

#include <amqp_framing.h>

#include <algorithm>
#include <string_view>

#include "lib/amqp/errors.h"

namespace lib::amqp {
namespace {

// Type, channel and payload size before a frame's payload; the end marker after it.
constexpr std::size_t kFrameHeaderBytes = 7;
constexpr std::size_t kFrameOverheadBytes = kFrameHeaderBytes + 1;
// The class and method ids in front of a method's arguments.
constexpr std::size_t kMethodIdBytes = 4;
// Class, weight and body size in front of a content header's properties.
constexpr std::size_t kContentHeaderBytes = 12;
// Room that holds any basic.publish and the usual properties; larger properties get a second try
// with all of a frame.
constexpr std::size_t kFirstEncodingRoom = 1024;

void PutBigEndian(char* at, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<char>(value & 0xff);
}

// A frame's type, channel and payload size.
void PutFrameHeader(char* at, std::uint8_t type, std::uint16_t channel, std::size_t payload_bytes) {
  at[0] = static_cast<char>(type);
  PutBigEndian(at + 1, channel, 2);
  PutBigEndian(at + 3, payload_bytes, 4);
}

// Appends a frame whose payload is `prefix` followed by what `encode` writes into the room it is
// given (returning the length written, or a negative rabbitmq-c status). `prefix` is shorter than
// `payload_max`.
template <class Encode>
base::Error AppendEncodedFrame(std::string& out, std::uint8_t type, std::uint16_t channel,
                               std::string_view prefix, std::size_t payload_max, Encode encode) {
  const std::size_t start = out.size();
  const std::size_t encoded_at = start + kFrameHeaderBytes + prefix.size();
  const std::size_t most = payload_max - prefix.size();
  int length = -1;
  for (std::size_t room = std::min(kFirstEncodingRoom, most);; room = most) {
    out.resize(encoded_at + room);
    length = encode(amqp_bytes_t{room, out.data() + encoded_at});
    if (length >= 0 || room == most) break;
  }
  if (length < 0) {
    out.resize(start);
    return LibraryError(length);
  }
  out.resize(encoded_at + static_cast<std::size_t>(length) + 1);
  out.back() = static_cast<char>(AMQP_FRAME_END);
  PutFrameHeader(out.data() + start, type, channel,
                 prefix.size() + static_cast<std::size_t>(length));
  std::copy(prefix.begin(), prefix.end(), out.data() + start + kFrameHeaderBytes);
  return {};
}

}  // namespace

base::Error AppendPublishFrames(std::string& out, const PublishFrames& frames) {
  // Room for the longer of the two prefixes and at least a byte after it.
  if (frames.frame_max <= kFrameOverheadBytes + kContentHeaderBytes) {
    return LibraryError(AMQP_STATUS_BAD_AMQP_DATA);
  }
  const std::size_t payload_max = frames.frame_max - kFrameOverheadBytes;
  const std::size_t start = out.size();

  char method_id[kMethodIdBytes];
  PutBigEndian(method_id, AMQP_BASIC_PUBLISH_METHOD, kMethodIdBytes);
  // rabbitmq-c's encoders take non-const pointers but only read.
  auto* method = const_cast<amqp_basic_publish_t*>(frames.method);
  if (base::Error err =
          AppendEncodedFrame(out, AMQP_FRAME_METHOD, frames.channel, {method_id, sizeof method_id},
                             payload_max, [&](amqp_bytes_t room) {
                               return amqp_encode_method(AMQP_BASIC_PUBLISH_METHOD, method, room);
                             })) {
    return err;
  }

  char content_header[kContentHeaderBytes];
  PutBigEndian(content_header, AMQP_BASIC_CLASS, 2);
  PutBigEndian(content_header + 2, 0, 2);  // weight
  PutBigEndian(content_header + 4, frames.body.len, 8);
  auto* properties = const_cast<amqp_basic_properties_t*>(frames.properties);
  if (base::Error err = AppendEncodedFrame(
          out, AMQP_FRAME_HEADER, frames.channel, {content_header, sizeof content_header},
          payload_max, [&](amqp_bytes_t room) {
            return amqp_encode_properties(AMQP_BASIC_CLASS, properties, room);
          })) {
    out.resize(start);
    return err;
  }

  const char* body = static_cast<const char*>(frames.body.bytes);
  for (std::size_t offset = 0; offset < frames.body.len;) {
    const std::size_t chunk = std::min(payload_max, frames.body.len - offset);
    const std::size_t header_at = out.size();
    out.resize(header_at + kFrameHeaderBytes);
    PutFrameHeader(out.data() + header_at, AMQP_FRAME_BODY, frames.channel, chunk);
    out.append(body + offset, chunk);
    out.push_back(static_cast<char>(AMQP_FRAME_END));
    offset += chunk;
  }
  return {};
}

}  // namespace lib::amqp
