#include "internal/service-tools/tracer/tracer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "config/version.h"
#include "lib/trace/baggage.h"
#include "lib/trace/propagation.h"
#include "lib/trace/tracer.h"

namespace internal::service_tools::tracer {
namespace {

TEST(TracerTest, NewResourceNamesTheServiceAndItsVersion) {
  config::SetProgramVersion("");
  lib::trace::Resource resource = newResource();
  EXPECT_EQ(resource.attributes(),
            (lib::trace::Attributes{{"service.name", "file-json"}, {"service.version", "1.0.0"}}));
  EXPECT_EQ(resource.schema_url(), "https://opentelemetry.io/schemas/1.17.0");

  config::SetProgramVersion("2.7.1");
  EXPECT_EQ(newResource().GetString("service.version"), "2.7.1");
}

TEST(TracerTest, InitTracerInstallsProviderAndPropagators) {
  config::SetProgramVersion("2.7.1");
  setenv("OTEL_SERVICE_NAME", "other", 1);
  setenv("OTEL_RESOURCE_ATTRIBUTES", "service.version=0.0.1,deployment.environment=test", 1);
  InitTracer();
  unsetenv("OTEL_SERVICE_NAME");
  unsetenv("OTEL_RESOURCE_ATTRIBUTES");

  const lib::trace::Resource& resource = lib::trace::GetTracerProvider()->resource();
  EXPECT_EQ(resource.GetString("service.name"), "file-json");
  EXPECT_EQ(resource.GetString("service.version"), "2.7.1");
  EXPECT_EQ(resource.GetString("deployment.environment"), "test");
  EXPECT_EQ(resource.GetString("telemetry.sdk.language"), "cpp");

  // An incoming request's trace and baggage reach an outgoing request through the installed
  // propagator.
  const auto propagator = lib::trace::GetTextMapPropagator();
  EXPECT_EQ(propagator->Fields(),
            (std::vector<std::string>{"traceparent", "tracestate", "baggage"}));
  const base::Context incoming = propagator->Extract(
      base::Context::Background(),
      lib::trace::MapCarrier{
          {"traceparent", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01"},
          {"baggage", "userId=alice"}});
  const auto [ctx, span] =
      lib::trace::GetTracerProvider()->GetTracer("cmd").Start(incoming, "HTTP GET");
  lib::trace::MapCarrier outgoing;
  propagator->Inject(ctx, outgoing);
  EXPECT_EQ(outgoing.Get("traceparent"),
            "00-0af7651916cd43dd8448eb211c80319c-" + span->span_context().span_id().Hex() + "-01");
  EXPECT_EQ(outgoing.Get("baggage"), "userId=alice");
}

}  // namespace
}  // namespace internal::service_tools::tracer
