/*
 * Checks the encoded frames of a publish byte by byte, without a broker. A small parser splits the
 * output back into frames, and the tests compare their types, channels and payloads with what went
 * in. Small frame sizes force body splitting in one test and a failure in the other, and text
 * already in the buffer shows that existing content is kept.
 */
#include "lib/amqp/publish_frames.h"

#include <amqp_framing.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lib::amqp {
namespace {

struct Frame {
  int type;
  int channel;
  std::string payload;
};

// Reads the first byte as the highest: the bytes 1 and 2 give 258.
std::uint64_t BigEndian(std::string_view bytes) {
  std::uint64_t value = 0;
  for (unsigned char c : bytes) value = value << 8 | c;
  return value;
}

// Splits a stream into frames, checking each one's size and end marker.
std::vector<Frame> ParseFrames(std::string_view stream) {
  std::vector<Frame> frames;
  while (!stream.empty()) {
    // Eight bytes are the least a frame can have: seven of header and one end marker. EXPECT does
    // not stop the function, so the check is repeated as a break to avoid reading past the end.
    EXPECT_GE(stream.size(), 8u);
    if (stream.size() < 8) break;
    const auto size = static_cast<std::size_t>(BigEndian(stream.substr(3, 4)));
    EXPECT_GE(stream.size(), 8 + size);
    if (stream.size() < 8 + size) break;
    EXPECT_EQ(static_cast<unsigned char>(stream[7 + size]), AMQP_FRAME_END);
    frames.push_back({static_cast<unsigned char>(stream[0]),
                      static_cast<int>(BigEndian(stream.substr(1, 2))),
                      std::string(stream.substr(7, size))});
    stream.remove_prefix(8 + size);
  }
  return frames;
}

// The result points into `s`, which must outlive it; the cast only satisfies the non-const pointer
// type.
amqp_bytes_t Bytes(const std::string& s) { return {s.size(), const_cast<char*>(s.data())}; }

TEST(PublishFramesTest, MethodHeaderAndBodySplitAtTheFrameSize) {
  constexpr std::size_t kFrameMax = 64;  // payloads of at most 56 bytes
  amqp_basic_publish_t method{};
  method.exchange = amqp_cstring_bytes("logstash");
  method.routing_key = amqp_cstring_bytes("a.b");
  amqp_basic_properties_t properties{};
  properties._flags = AMQP_BASIC_CONTENT_TYPE_FLAG;
  properties.content_type = amqp_cstring_bytes("text/plain");
  // No body, the smallest one, exactly one full frame, one byte more than that, and several frames
  // with a partly filled last one.
  for (std::size_t body_size : {0, 1, 56, 57, 200}) {
    const std::string body(body_size, 'x');
    std::string out = "kept";
    ASSERT_FALSE(AppendPublishFrames(out, {.channel = 7,
                                           .method = &method,
                                           .properties = &properties,
                                           .body = Bytes(body),
                                           .frame_max = kFrameMax}));
    ASSERT_EQ(out.substr(0, 4), "kept");
    const std::vector<Frame> frames = ParseFrames(std::string_view(out).substr(4));
    // The division rounds up: 0 bytes need no body frame, 56 need one, 57 need two and 200 need
    // four. The other two frames are the method and the content header.
    ASSERT_EQ(frames.size(), 2 + (body_size + 55) / 56) << body_size;
    for (const Frame& frame : frames) EXPECT_EQ(frame.channel, 7);

    EXPECT_EQ(frames[0].type, AMQP_FRAME_METHOD);
    // Class 60, method 40, two reserved bytes, the two names each after a length byte, and a byte
    // of flags make 20 bytes. The literal is split because the "a" would otherwise be read as part
    // of the hex escape, and the length is given because of the zero bytes.
    EXPECT_EQ(frames[0].payload, std::string("\0\x3c\0\x28\0\0\x08logstash\x03"
                                             "a.b\0",
                                             20));

    EXPECT_EQ(frames[1].type, AMQP_FRAME_HEADER);
    const std::string_view header = frames[1].payload;
    EXPECT_EQ(BigEndian(header.substr(0, 2)), AMQP_BASIC_CLASS);
    EXPECT_EQ(BigEndian(header.substr(4, 8)), body_size);
    // Two bytes of flags with only the content type set, the length 10 and the ten letters make
    // 13.
    EXPECT_EQ(header.substr(12), std::string("\x80\0\x0atext/plain", 13));

    std::string received;
    for (std::size_t i = 2; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].type, AMQP_FRAME_BODY);
      EXPECT_LE(frames[i].payload.size(), 56u);
      received += frames[i].payload;
    }
    EXPECT_EQ(received, body);
  }
}

TEST(PublishFramesTest, PropertiesLargerThanAFrameFailAndLeaveTheBufferAlone) {
  amqp_basic_publish_t method{};
  amqp_basic_properties_t properties{};
  properties._flags = AMQP_BASIC_CORRELATION_ID_FLAG;
  // Alone longer than the 56 bytes of payload that a frame of 64 can carry.
  const std::string id(200, 'c');
  properties.correlation_id = Bytes(id);
  std::string out = "kept";
  EXPECT_TRUE(AppendPublishFrames(
      out,
      {.channel = 1, .method = &method, .properties = &properties, .body = {}, .frame_max = 64}));
  // The method frame fits and was already appended when the properties failed, so this also proves
  // that it is taken out again.
  EXPECT_EQ(out, "kept");
}

}  // namespace
}  // namespace lib::amqp
