/*
 * Reads and writes trace entries directly in the message's own header table, holding no copy of
 * it.
 */
#include "tools/rabbitmq/middlewares/headers_carrier.h"

#include <variant>

namespace tools::rabbitmq::middlewares {

std::string HeadersCarrier::Get(std::string_view key) const {
  auto found = headers_.find(std::string(key));
  if (found == headers_.end()) return {};
  const std::string* text = std::get_if<std::string>(&found->second);
  return text ? *text : std::string();
}

void HeadersCarrier::Set(std::string_view key, std::string_view value) {
  // Replaces whatever was there, even a value of another kind: an int32 5 becomes the text.
  headers_[std::string(key)] = std::string(value);
}

std::vector<std::string> HeadersCarrier::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(headers_.size());
  for (const auto& [key, value] : headers_) keys.push_back(key);
  return keys;
}

}  // namespace tools::rabbitmq::middlewares
