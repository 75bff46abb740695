#include "internal/service-tools/tracer/tracer.h"

#include <memory>
#include <string>
#include <vector>

#include "config/version.h"
#include "lib/trace/baggage_propagator.h"
#include "lib/trace/propagation.h"
#include "lib/trace/trace_context_propagator.h"
#include "lib/trace/tracer.h"

namespace internal::service_tools::tracer {

lib::trace::Resource newResource() {
  return lib::trace::Resource(
      lib::trace::Attributes{
          {"service.name", "file-json"},
          {"service.version", std::string(config::ProgramVersionOrDefault())},
      },
      "https://opentelemetry.io/schemas/1.17.0");
}

void InitTracer() {
  // A schema conflict only costs the merged resource its URL; the attributes are what counts.
  lib::trace::Resource resource =
      lib::trace::Merge(lib::trace::Merge(lib::trace::Resource::Default(),
                                          lib::trace::Resource::FromEnvironment())
                            .first,
                        newResource())
          .first;
  lib::trace::SetTracerProvider(
      std::make_shared<const lib::trace::TracerProvider>(std::move(resource)));
  lib::trace::SetTextMapPropagator(std::make_shared<const lib::trace::CompositePropagator>(
      std::vector<std::shared_ptr<const lib::trace::TextMapPropagator>>{
          std::make_shared<const lib::trace::TraceContextPropagator>(),
          std::make_shared<const lib::trace::BaggagePropagator>()}));
}

}  // namespace internal::service_tools::tracer
