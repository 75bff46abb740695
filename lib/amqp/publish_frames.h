#pragma once

// The frames of basic.publish, encoded into one buffer: a batch of messages then leaves in one
// write instead of three or more per message.

#include <amqp.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace lib::amqp {

struct PublishFrames {
  std::uint16_t channel = 0;
  const amqp_basic_publish_t* method = nullptr;
  const amqp_basic_properties_t* properties = nullptr;
  amqp_bytes_t body{};
  std::size_t frame_max = 0;  // as negotiated: no frame is longer, end marker included
};

// Appends the method frame, the content header frame and the body frames (as many as `frame_max`
// needs) of one message to `out`. Fails, leaving `out` as it was, when the method or the
// properties do not fit in one frame.
base::Error AppendPublishFrames(std::string& out, const PublishFrames& frames);

}  // namespace lib::amqp
