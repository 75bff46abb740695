#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/amqp/amqp.h"
#include "lib/trace/propagation.h"

namespace tools::rabbitmq::middlewares {

// A message's header table seen as a text-map carrier, so that the trace propagator can write the
// trace context into it and read it back. Keys are compared exactly (AMQP tables are not
// case-insensitive).
class HeadersCarrier final : public lib::trace::TextMapCarrier {
 public:
  explicit HeadersCarrier(lib::amqp::Table& headers) : headers_(headers) {}

  // The text under `key`; empty when the key is absent or holds another kind of value.
  std::string Get(std::string_view key) const override;
  void Set(std::string_view key, std::string_view value) override;
  std::vector<std::string> Keys() const override;

 private:
  lib::amqp::Table& headers_;
};

}  // namespace tools::rabbitmq::middlewares
