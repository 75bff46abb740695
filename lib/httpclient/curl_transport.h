#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "lib/httpclient/client.h"

namespace lib::httpclient {

struct CurlTransportOptions {
  // Connections kept open between requests, in all and to any one host.
  std::size_t max_idle_connections = 100;
  // A kept connection unused for this long is closed.
  std::chrono::seconds idle_timeout{90};
  // TCP connect and TLS handshake together.
  std::chrono::milliseconds connect_timeout{30'000};
  // How long a request that asked for "Expect: 100-continue" waits for the interim answer.
  std::chrono::milliseconds expect_continue_timeout{1'000};
};

// The network transport, on libcurl: HTTP/1.1 with kept-alive connections shared by all requests,
// the proxy named by the usual environment variables, no cookies, no overall time limit, TLS
// peers verified, redirects not followed, bodies neither compressed nor decompressed. It adds no
// header of its own beyond Host, Content-Length or Transfer-Encoding.
//
// The response comes back once its header has arrived; the body is read from the network as the
// caller reads it, so only a small buffer is ever held. The request's context aborts the exchange
// whenever it ends (within milliseconds), and closes its connection.
std::shared_ptr<Transport> NewCurlTransport(CurlTransportOptions options = {});

}  // namespace lib::httpclient
