#include "tools/middleware/prometheus/metrics_factory.h"

#include <algorithm>
#include <any>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "base/ascii.h"
#include "lib/prometheus/counter.h"
#include "lib/prometheus/default_registry.h"
#include "lib/prometheus/exposition.h"
#include "lib/prometheus/histogram.h"
#include "lib/prometheus/metric_vec.h"
#include "lib/prometheus/process_collector.h"
#include "lib/prometheus/registry.h"
#include "lib/prometheus/runtime_collector.h"
#include "lib/prometheus/summary.h"
#include "lib/prometheus/wrapping_registerer.h"
#include "lib/trace/span.h"

namespace tools::middleware::prometheus {
namespace {

namespace prom = lib::prometheus;

// Turns a failed result into an exception. ChildFor uses it while a request is handled, so a
// mismatch between label names and values would throw there, not at set-up.
template <class T>
T Must(base::Result<T> result, std::string_view what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().Text());
  return std::move(*result);
}

void MustRegister(prom::Registerer& registerer, std::shared_ptr<prom::Collector> collector) {
  if (base::Error err = registerer.Register(std::move(collector))) {
    throw std::runtime_error("registering a metric failed: " + err.Text());
  }
}

// The variable label names: method, code, path, then the extra labels.
std::vector<std::string> LabelNames(const Options& o) {
  // Names and values are matched by position, so this order must stay that of LabelsOf. The extra
  // labels line up because both functions walk the same sorted map.
  std::vector<std::string> names = {"method", "code", "path"};
  for (const auto& [name, value] : o.extraLabelsFromCtx) names.push_back(name);
  return names;
}

// What the four middlewares record one request under. Whichever of them finishes first computes
// it (after the rest of the chain, so the code is the final status) and leaves it in the request's
// store for the others.
struct RequestLabels {
  std::string_view method;              // a constant
  std::string code;                     // short: held in the string itself
  std::string_view path;                // the request's matched route
  std::vector<std::string> extra = {};  // the extra labels' values; none in the service
  std::optional<prom::Labels> exemplar = {};
};
// Short enough to need no memory of its own.
constexpr std::string_view kRequestLabelsKey = "_prom_labels";

const RequestLabels& LabelsOf(lib::http::Context& c, const Options& o) {
  if (const std::any* stored = c.Get(kRequestLabelsKey)) {
    return *std::any_cast<RequestLabels>(stored);
  }
  RequestLabels labels{.method = MethodLabel(c.Req().method),
                       .code = CodeLabel(c.Writer().Status()),
                       .path = c.FullPath()};
  for (const auto& [name, value_of] : o.extraLabelsFromCtx) {
    labels.extra.push_back(value_of(c.Req()));
  }
  if (o.exemplarGetter) labels.exemplar = o.exemplarGetter(c.Ctx());
  c.Set(std::string(kRequestLabelsKey), std::move(labels));
  return *std::any_cast<RequestLabels>(c.Get(kRequestLabelsKey));
}

// The label values of a request in the order of the label names, as views of its labels; held
// here without memory of their own for the usual few.
class LabelValues {
 public:
  explicit LabelValues(const RequestLabels& labels) {
    Push(labels.method);
    Push(labels.code);
    Push(labels.path);
    for (const std::string& value : labels.extra) Push(value);
  }
  std::span<const std::string_view> View() const {
    return more_.empty() ? std::span<const std::string_view>(few_.data(), count_)
                         : std::span<const std::string_view>(more_);
  }

 private:
  void Push(std::string_view value) {
    if (count_ < few_.size() && more_.empty()) {
      few_[count_++] = value;
      return;
    }
    if (more_.empty()) more_.assign(few_.begin(), few_.begin() + count_);
    more_.push_back(value);
  }

  std::array<std::string_view, 6> few_;
  std::size_t count_ = 0;
  std::vector<std::string_view> more_;
};

// The children a thread used last, of any vector: looking one up in its vector takes a lock that
// every request thread shares, and a thread's requests mostly have the labels of the one before.
// Vectors are told apart by a number of their own, never reused (a new vector may take the
// address of a destroyed one); a child lives as long as its vector.
class RecentChildren {
 public:
  static std::uint64_t NewVectorId() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
  }
  void* Find(std::uint64_t vector_id, std::span<const std::string_view> values) const {
    for (const Recent& recent : recent_) {
      if (recent.vector_id == vector_id &&
          std::equal(recent.values.begin(), recent.values.end(), values.begin(), values.end())) {
        return recent.child;
      }
    }
    return nullptr;
  }
  void Keep(std::uint64_t vector_id, std::span<const std::string_view> values, void* child) {
    recent_[next_++ % recent_.size()] = {vector_id, {values.begin(), values.end()}, child};
  }

 private:
  struct Recent {
    std::uint64_t vector_id = 0;
    std::vector<std::string> values;
    void* child = nullptr;
  };
  std::array<Recent, 16> recent_;
  std::size_t next_ = 0;
};

// The child of `vec` (known as `vector_id`) for the request's label values.
template <class Child>
Child* ChildFor(prom::MetricVec<Child>& vec, std::uint64_t vector_id, const RequestLabels& labels) {
  thread_local RecentChildren recent;
  const LabelValues values(labels);
  if (void* child = recent.Find(vector_id, values.View())) return static_cast<Child*>(child);
  Child* child = Must(vec.WithLabelValues(values.View()), "label values");
  recent.Keep(vector_id, values.View(), child);
  return child;
}

}  // namespace

Option WithTraceIDExemplar() {
  return [](Options& o) {
    o.exemplarGetter = [](const base::Context& ctx) -> std::optional<prom::Labels> {
      return prom::Labels{
          {"traceID", lib::trace::SpanFromContext(ctx)->span_context().trace_id().Hex()}};
    };
  };
}

Option WithServiceName(std::string name) {
  // Assigning by key means that the last of several names wins.
  return [name = std::move(name)](Options& o) { o.registererLabels["service"] = name; };
}

Option WithCollectors(std::vector<std::shared_ptr<prom::Collector>> collectors) {
  return [collectors = std::move(collectors)](Options& o) {
    // Appends, so the collectors already in the list stay, and copies, so the option can be
    // applied more than once.
    o.collectors.insert(o.collectors.end(), collectors.begin(), collectors.end());
  };
}

MetricsFactory NewMetricsFactory(const std::vector<Option>& opts) {
  Options o;
  // One registry plays both parts, taking registrations and being gathered from, unless an option
  // replaces either.
  auto registry = std::make_shared<prom::Registry>();
  o.registerer = registry;
  o.gatherer = registry;
  o.collectors = {prom::NewProcessCollector(), prom::NewRuntimeCollector()};
  for (const Option& apply : opts) apply(o);
  // Wrapping waits until the options have run, so the labels apply whatever their order and also
  // to a registerer an option supplied. It comes before the collectors are registered, or they
  // would lack the labels.
  if (!o.registererLabels.empty())
    o.registerer = prom::WrapRegistererWith(o.registererLabels, o.registerer);
  for (const auto& collector : o.collectors) MustRegister(*o.registerer, collector);
  if (o.makeRegistryDefault) {
    // This is the wrapped registerer, so metrics registered through the process default carry the
    // constant labels too.
    prom::SetDefaultRegisterer(o.registerer);
    prom::SetDefaultGatherer(o.gatherer);
  }
  return MetricsFactory(std::move(o));
}

lib::http::HandlerFunc MetricsFactory::RequestsTotal() const {
  auto vec =
      Must(prom::CounterVec::New({"http_requests_total", "Tracks the number of HTTP requests."},
                                 LabelNames(options)),
           "http_requests_total");
  MustRegister(*options.registerer, vec);
  return [vec, id = RecentChildren::NewVectorId(), o = options](lib::http::Context& c) {
    c.Next();
    const RequestLabels& labels = LabelsOf(c, o);
    auto* counter = ChildFor(*vec, id, labels);
    if (labels.exemplar) {
      (void)counter->AddWithExemplar(1, *labels.exemplar);
    } else {
      counter->Add(1);
    }
  };
}

lib::http::HandlerFunc MetricsFactory::RequestDuration() const {
  auto vec = Must(prom::HistogramVec::New(
                      {"http_request_duration_seconds", "Tracks the latencies for HTTP requests."},
                      prom::ExponentialBuckets(0.1, 1.5, 5), LabelNames(options)),
                  "http_request_duration_seconds");
  MustRegister(*options.registerer, vec);
  return [vec, id = RecentChildren::NewVectorId(), o = options](lib::http::Context& c) {
    const auto start = std::chrono::steady_clock::now();
    c.Next();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const RequestLabels& labels = LabelsOf(c, o);
    auto* histogram = ChildFor(*vec, id, labels);
    if (labels.exemplar) {
      (void)histogram->ObserveWithExemplar(seconds, *labels.exemplar);
    } else {
      histogram->Observe(seconds);
    }
  };
}

lib::http::HandlerFunc MetricsFactory::RequestSize() const {
  auto vec =
      Must(prom::SummaryVec::New({"http_request_size_bytes", "Tracks the size of HTTP requests."},
                                 LabelNames(options)),
           "http_request_size_bytes");
  MustRegister(*options.registerer, vec);
  return [vec, id = RecentChildren::NewVectorId(), o = options](lib::http::Context& c) {
    c.Next();
    ChildFor(*vec, id, LabelsOf(c, o))
        ->Observe(static_cast<double>(ApproximateRequestSize(c.Req())));
  };
}

lib::http::HandlerFunc MetricsFactory::ResponseSize() const {
  auto vec =
      Must(prom::SummaryVec::New({"http_response_size_bytes", "Tracks the size of HTTP responses."},
                                 LabelNames(options)),
           "http_response_size_bytes");
  MustRegister(*options.registerer, vec);
  return [vec, id = RecentChildren::NewVectorId(), o = options](lib::http::Context& c) {
    c.Next();
    // Nothing written yet reads as -1; a negative size would make the summary's sum invalid in
    // the OpenMetrics exposition, so it counts as 0 bytes.
    const std::int64_t size = std::max<std::int64_t>(c.Writer().Size(), 0);
    ChildFor(*vec, id, LabelsOf(c, o))->Observe(static_cast<double>(size));
  };
}

lib::http::HandlerFunc MetricsFactory::Metrics() const {
  auto handler = std::make_shared<prom::MetricsHandler>(
      Must(prom::MetricsHandler::New(options.gatherer, *options.registerer), "metrics handler"));
  return [handler](lib::http::Context& c) {
    const prom::Exposition answer =
        handler->Serve(c.Req().headers.Get("Accept"), c.Req().headers.Get("Accept-Encoding"));
    // An empty encoding means the body goes out as it is, so no header is set.
    if (!answer.content_encoding.empty()) {
      c.Writer().Header().Set("Content-Encoding", answer.content_encoding);
    }
    c.Data(answer.status, answer.content_type, answer.body);
  };
}

RefusedRequests::RefusedRequests(prom::Registerer& registerer)
    : counters_(Must(prom::CounterVec::New({"http_refused_requests_total",
                                            "Tracks the number of HTTP requests the server "
                                            "refused before routing them."},
                                           {"code", "reason"}),
                     "http_refused_requests_total")) {
  MustRegister(registerer, counters_);
}

// Looking the child up is enough to create it at 0; its pointer is not needed.
void RefusedRequests::Declare(int status, std::string_view reason) {
  (void)Must(counters_->WithLabelValues({CodeLabel(status), reason}), "label values");
}

void RefusedRequests::Add(int status, std::string_view reason) {
  Must(counters_->WithLabelValues({CodeLabel(status), reason}), "label values")->Add(1);
}

std::string CodeLabel(int status) {
  // A status of 0, none set, counts as 200. With codes outside 100 to 599 folded together, the
  // label has at most 501 values.
  if (status == 0) return "200";
  if (status >= 100 && status <= 599) return std::to_string(status);
  return "unknown";
}

// Accepts a listed method wholly in lower or wholly in upper case; "Get" is "unknown". The result
// views the static table, not the argument, so it stays valid after the request, and clients
// cannot create new label values by inventing methods.
std::string_view MethodLabel(std::string_view method) {
  static constexpr std::string_view kMethods[] = {"get",     "put",     "head",   "post",  "delete",
                                                  "connect", "options", "notify", "patch", "trace"};
  for (std::string_view lower : kMethods) {
    if (method == lower) return lower;
    // Equal sizes are checked first because std::equal reads as many characters from `lower` as
    // `method` has.
    const bool upper_case = method.size() == lower.size() &&
                            std::equal(method.begin(), method.end(), lower.begin(),
                                       [](char m, char l) { return m == l - 'a' + 'A'; });
    if (upper_case) return lower;
  }
  return "unknown";
}

// Separators and line ends are left out. A POST of "/a?b=1" over HTTP/1.1 with host "h:1", header
// "X-A: bc" and length 10 gives 6 + 4 + 8 + 3 + 5 + 10 = 36.
std::size_t ApproximateRequestSize(const lib::http::Request& request) {
  std::size_t size = request.target.size() + request.method.size() + request.proto.size();
  for (const auto& [name, value] : request.headers) {
    // The host counts once, below, as the request's own field.
    if (!base::EqualFoldAscii(name, "Host")) size += name.size() + value.size();
  }
  size += request.host.size();
  // A body of undeclared length, such as a chunked one, adds nothing.
  if (request.content_length) size += *request.content_length;
  return size;
}

}  // namespace tools::middleware::prometheus
