#include "lib/amqp/url.h"

#include <fmt/format.h>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <charconv>

#include "base/ascii.h"

namespace lib::amqp {
namespace {

base::Error Invalid(std::string_view why) {
  return base::Error::New(fmt::format("invalid AMQP URL: {}", why));
}

}  // namespace

std::string BrokerAddress::HostPort() const {
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

[[nodiscard]] base::Result<BrokerAddress> ParseUrl(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return base::Fail(Invalid(parsed.error().message()));
  const boost::urls::url_view& view = *parsed;
  if (!base::EqualFoldAscii(view.scheme(), "amqp")) {
    return base::Fail(Invalid(fmt::format("unsupported scheme \"{}\"", view.scheme())));
  }
  if (!view.has_authority()) return base::Fail(Invalid("no host"));

  BrokerAddress address;
  if (view.has_userinfo()) {
    address.user = view.user();
    address.password = view.password();
  }
  if (!view.host_address().empty()) address.host = view.host_address();
  if (const std::string_view port = view.port(); !port.empty()) {
    unsigned number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535) {
      return base::Fail(Invalid(fmt::format("bad port \"{}\"", port)));
    }
    address.port = static_cast<std::uint16_t>(number);
  }
  const std::string path = view.path();
  if (path.size() > 1) address.vhost = path.substr(1);
  return address;
}

}  // namespace lib::amqp
