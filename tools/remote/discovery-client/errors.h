#pragma once

// The discovery client's errors of fixed text, compared by identity (err.Is(...)).

#include "base/error.h"

namespace tools::remote::discovery_client {

// Discovery was asked for a module without a key; nothing was sent.
inline const base::Error ErrEmptyServiceName = base::Error::New("empty service name");
// The registry answered a heartbeat with a status that is neither success nor "unknown module".
inline const base::Error ErrHeartbeatFailed = base::Error::New("heartbeat failed");
// The registry does not know this module (any more): it has to register again.
inline const base::Error ErrServiceNotRegistered = base::Error::New("service not registered");

}  // namespace tools::remote::discovery_client
