#pragma once

#include "lib/trace/resource.h"

namespace internal::service_tools::tracer {

// The resource that names this service: "service.name" = "file-json" and "service.version" =
// the program version ("1.0.0" while it is unknown), under the 1.17.0 semantic-conventions
// schema.
lib::trace::Resource newResource();

// Installs the process-wide tracer provider, whose resource is the default and environment
// resource overridden by newResource(), and the process-wide propagator: W3C Trace Context, then
// W3C Baggage. Called once at start-up, before anything starts a span. Spans are not exported.
void InitTracer();

}  // namespace internal::service_tools::tracer
