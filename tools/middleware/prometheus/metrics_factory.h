#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "lib/http/context.h"
#include "lib/prometheus/collector.h"
#include "lib/prometheus/counter.h"
#include "lib/prometheus/labels.h"
#include "lib/prometheus/registerer.h"

namespace tools::middleware::prometheus {

// The exemplar labels for a request's context, or none.
using ExemplarGetter =
    std::function<std::optional<lib::prometheus::Labels>(const base::Context& ctx)>;
// The value of an extra label, taken from the request.
using LabelValueFromCtx = std::function<std::string(const lib::http::Request& request)>;

struct Options {
  ExemplarGetter exemplarGetter;
  std::map<std::string, LabelValueFromCtx> extraLabelsFromCtx;
  std::vector<std::shared_ptr<lib::prometheus::Collector>> collectors;
  lib::prometheus::Labels registererLabels;
  std::shared_ptr<lib::prometheus::Registerer> registerer;
  std::shared_ptr<lib::prometheus::Gatherer> gatherer;
  bool makeRegistryDefault = true;
};

using Option = std::function<void(Options&)>;

// Exemplar "traceID": the trace id of the span in the request's context (32 zeros without one).
Option WithTraceIDExemplar();
// The constant label "service" on every metric registered through the factory.
Option WithServiceName(std::string name);
// More collectors to register at construction, after the process and run-time ones, through
// the same registerer (so with the "service" label when it is set).
Option WithCollectors(std::vector<std::shared_ptr<lib::prometheus::Collector>> collectors);

// Makes the HTTP metrics of a router: each middleware creates and registers its metric when
// called (once), then counts every request by method, status code and route pattern.
class MetricsFactory {
 public:
  explicit MetricsFactory(Options o) : options(std::move(o)) {}

  lib::http::HandlerFunc RequestsTotal() const;
  lib::http::HandlerFunc RequestDuration() const;
  lib::http::HandlerFunc RequestSize() const;
  lib::http::HandlerFunc ResponseSize() const;
  // The exposition of the factory's registry (text format, or OpenMetrics when asked for).
  lib::http::HandlerFunc Metrics() const;

  Options options;
};

// "http_refused_requests_total" by "code" and "reason": the requests the HTTP server answered
// itself before routing them, which the four HTTP metrics never see.
class RefusedRequests {
 public:
  // Creates the counter and registers it through `registerer`; a failure (such as registering it
  // twice) is a programming fault and throws.
  explicit RefusedRequests(lib::prometheus::Registerer& registerer);

  // Shows this code and reason with a count of 0 before the first such refusal, so that a rate
  // or an alert over it has a start.
  void Declare(int status, std::string_view reason);
  // Counts one refusal: a look-up under a shared lock and an atomic add, safe from any thread.
  void Add(int status, std::string_view reason);

 private:
  std::shared_ptr<lib::prometheus::CounterVec> counters_;
};

// Defaults (a new private registry with the process and run-time collectors, no exemplars, no
// extra labels, made the process default), then the options in order. Registration failures are
// programming faults and throw.
MetricsFactory NewMetricsFactory(const std::vector<Option>& opts);

// Label values of a request.
std::string CodeLabel(int status);
std::string_view MethodLabel(std::string_view method);
// Approximate size of a request as received: URL, method, protocol, header names and values,
// host and the declared content length.
std::size_t ApproximateRequestSize(const lib::http::Request& request);

}  // namespace tools::middleware::prometheus
