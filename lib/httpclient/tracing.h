#pragma once

#include <memory>

#include "lib/httpclient/client.h"

namespace lib::httpclient {

// Wraps `inner` so that every request runs in a client span "HTTP <method>", a child of the
// current span of the request's context, and carries that span's trace context in its headers
// (written by the process-wide propagator). The span ends when the body has been read to its end
// or closed, or at once when no response came.
std::shared_ptr<Transport> NewTracingTransport(std::shared_ptr<Transport> inner);

}  // namespace lib::httpclient
