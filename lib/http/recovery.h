#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/http/context.h"

namespace lib::http {

// Where the recovery layer writes its failure reports (one call per report, several lines).
using ReportSink = std::function<void(std::string_view report)>;
// Answers a request whose handler failed; receives the failure's text.
using RecoveryFunc = std::function<void(Context&, std::string_view failure)>;

// Catches what a later layer or handler throws. A broken connection (the failure's text mentions
// "broken pipe" or "connection reset by peer") is recorded as a private error of the request and
// the chain stops without an answer. Anything else is reported to `sink` (a recovery marker, the
// time, the request line and the failure) and handed to `handle`.
HandlerFunc CustomRecoveryWithWriter(ReportSink sink, RecoveryFunc handle);

}  // namespace lib::http
