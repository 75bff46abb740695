#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "lib/trace/attribute.h"
#include "lib/trace/resource.h"
#include "lib/trace/span.h"

namespace lib::trace {

struct SpanStartOptions {
  SpanKind kind = SpanKind::kInternal;
  Attributes attributes;
};

// Starts spans for one instrumented component, named by its tracer name. Cheap to copy.
class Tracer {
 public:
  explicit Tracer(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  // Starts a span as the child of the current span of `ctx` (local or remote): same trace id, a
  // new span id, the parent's sampled flag and trace state. Without a valid parent it starts a
  // new, sampled trace. An unsampled span does not record but still carries valid ids.
  // Returns `ctx` with the new span as its current span, and the span; the caller ends it.
  std::pair<base::Context, std::shared_ptr<Span>> Start(const base::Context& ctx,
                                                        std::string span_name,
                                                        SpanStartOptions options = {}) const;

 private:
  std::string name_;
};

// Hands out tracers; holds the resource that describes this process.
class TracerProvider {
 public:
  explicit TracerProvider(Resource resource) : resource_(std::move(resource)) {}

  const Resource& resource() const { return resource_; }
  Tracer GetTracer(std::string name) const { return Tracer(std::move(name)); }

 private:
  Resource resource_;
};

// The process-wide provider. Before SetTracerProvider a provider with Resource::Default() is in
// place, so spans can always be started. Replacing it is atomic: a reader gets the old or the
// new provider, whole. Throws std::invalid_argument for a null provider.
std::shared_ptr<const TracerProvider> GetTracerProvider();
void SetTracerProvider(std::shared_ptr<const TracerProvider> provider);

}  // namespace lib::trace
