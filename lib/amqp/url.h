#pragma once

// Reads amqp://user:password@host:port/vhost into its parts.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lib::amqp {

struct BrokerAddress {
  std::string user = "guest";
  std::string password = "guest";
  std::string host = "localhost";
  std::uint16_t port = 5672;
  std::string vhost = "/";

  // "host:port", IPv6 hosts in brackets: what errors name instead of the URL.
  std::string HostPort() const;
};

// Percent escapes are decoded; missing parts keep the defaults above; an empty vhost selects "/".
// Error texts never quote the URL (it holds the password).
[[nodiscard]] base::Result<BrokerAddress> ParseUrl(std::string_view url);

}  // namespace lib::amqp
