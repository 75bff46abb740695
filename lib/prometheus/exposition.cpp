/*
 * Turns a gatherer's metrics into a complete HTTP answer. Expose and MetricsHandler::Serve share
 * one path, Render, which gathers, picks the format from the Accept header, writes the body and
 * compresses it if the scraper accepts gzip. They differ only in the error counters: Expose passes
 * null, while the handler passes two counters that it registered when it was made.
 */
#include "lib/prometheus/exposition.h"

#include <fmt/format.h>

#include <stdexcept>

#include "lib/prometheus/exposition_format.h"
#include "lib/prometheus/gzip.h"
#include "lib/prometheus/negotiation.h"

namespace lib::prometheus {
namespace {

// A null counter means that failures are not counted. The answer is built from scratch, so it is
// uncompressed plain text whatever the scraper asked for.
Exposition Failure(const base::Error& error, Counter* counter) {
  // Gathering has already run by now, so the new count shows in a later scrape at the earliest.
  if (counter != nullptr) counter->Add(1);
  return Exposition{500, "text/plain; charset=utf-8", "", fmt::format("{}\n", error)};
}

// Expose, counting failures in the given counters when there are any.
Exposition Render(const Gatherer& gatherer, std::string_view accept,
                  std::string_view accept_encoding, Counter* gathering_errors,
                  Counter* encoding_errors) {
  const auto families = gatherer.Gather();
  if (!families) {
    return Failure(base::Wrap(families.error(), "error gathering metrics"), gathering_errors);
  }
  const Format format = NegotiateFormat(accept);
  Exposition answer{200, std::string(ContentType(format)), "", ""};
  if (format == Format::kOpenMetrics) {
    AppendOpenMetrics(answer.body, *families);
  } else {
    AppendText(answer.body, *families);
  }
  if (AcceptsGzip(accept_encoding)) {
    auto compressed = Gzip(answer.body);
    if (!compressed) {
      // The rendered metrics are dropped here, so a scraper gets either the whole body or an
      // error.
      return Failure(base::Wrap(compressed.error(), "error encoding metrics"), encoding_errors);
    }
    answer.body = std::move(*compressed);
    answer.content_encoding = "gzip";
  }
  return answer;
}

}  // namespace

Exposition Expose(const Gatherer& gatherer, std::string_view accept,
                  std::string_view accept_encoding) {
  return Render(gatherer, accept, accept_encoding, nullptr, nullptr);
}

base::Result<MetricsHandler> MetricsHandler::New(std::shared_ptr<const Gatherer> gatherer,
                                                 Registerer& registerer) {
  // A null gatherer throws, whereas a failed registration is returned as an error.
  if (gatherer == nullptr) throw std::invalid_argument("MetricsHandler New: gatherer is nil!");
  std::shared_ptr<CounterVec> errors =
      CounterVec::New(
          {.name = "promhttp_metric_handler_errors_total",
           .help = "Total number of internal errors encountered by the metrics handler."},
          {"cause"})
          .value();
  // Both causes show from the start, at zero.
  Counter* gathering = errors->WithLabelValues({"gathering"}).value();
  // These raw pointers stay usable when the handler is moved: moving the shared_ptr hands over
  // ownership and leaves the CounterVec where it is.
  Counter* encoding = errors->WithLabelValues({"encoding"}).value();
  if (base::Error err = registerer.Register(errors)) {
    return base::Fail(base::Wrap(err, "lib prometheus MetricsHandler New"));
  }
  return MetricsHandler(std::move(gatherer), std::move(errors), gathering, encoding);
}

Exposition MetricsHandler::Serve(std::string_view accept, std::string_view accept_encoding) const {
  return Render(*gatherer_, accept, accept_encoding, gathering_errors_, encoding_errors_);
}

}  // namespace lib::prometheus
