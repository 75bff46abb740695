#include "lib/amqp/amqp.h"

// Placeholder until the client layer lands.
namespace lib::amqp {

const base::Error kClosed = base::Error::New("Exception (504) Reason: \"channel/connection is not open\"");
const base::Error kDeliveryNotInitialized = base::Error::New("delivery not initialized");

base::Result<std::shared_ptr<Connection>> Dial(const DialOptions&) {
  return base::Fail(base::Error::New("not built yet"));
}

}  // namespace lib::amqp
