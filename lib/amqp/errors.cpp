/*
 * Formats failures as error texts, quoting a broker's code and reason in one form and putting
 * "amqp: " before rabbitmq-c's own description; the fixed errors are shared values that callers
 * can compare against.
 */
#include "lib/amqp/errors.h"

#include <amqp.h>
#include <fmt/format.h>

#include "lib/amqp/amqp.h"

namespace lib::amqp {

const base::Error kClosed =
    base::Error::New("Exception (504) Reason: \"channel/connection is not open\"");
const base::Error kDeliveryNotInitialized = base::Error::New("delivery not initialized");

base::Error BrokerError(int code, std::string_view text) {
  return base::Error::New(fmt::format("Exception ({}) Reason: \"{}\"", code, text));
}

base::Error LibraryError(int status) {
  return base::Error::New(fmt::format("amqp: {}", amqp_error_string2(status)));
}

}  // namespace lib::amqp
