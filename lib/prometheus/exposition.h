#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "lib/prometheus/counter.h"
#include "lib/prometheus/registerer.h"

namespace lib::prometheus {

// An HTTP answer to a scrape, for the caller to send as it is.
struct Exposition {
  int status = 200;
  std::string content_type;
  std::string content_encoding;  // "gzip", or empty for none
  std::string body;
};

// Gathers from `gatherer` and renders the metrics for a scraper with these Accept and
// Accept-Encoding headers: OpenMetrics when the scraper asks for it (the only format that shows
// exemplars), else the text format; gzip-compressed when the scraper accepts gzip. When
// gathering or compressing fails, the answer is 500 with the error as plain text.
Exposition Expose(const Gatherer& gatherer, std::string_view accept,
                  std::string_view accept_encoding);

// Expose that also counts its failures in promhttp_metric_handler_errors_total, by cause
// ("gathering" or "encoding").
class MetricsHandler {
 public:
  // Registers the error counter through `registerer`; fails when registration does.
  [[nodiscard]] static base::Result<MetricsHandler> New(std::shared_ptr<const Gatherer> gatherer,
                                                        Registerer& registerer);

  Exposition Serve(std::string_view accept, std::string_view accept_encoding) const;

 private:
  MetricsHandler(std::shared_ptr<const Gatherer> gatherer, std::shared_ptr<CounterVec> errors,
                 Counter* gathering_errors, Counter* encoding_errors)
      : gatherer_(std::move(gatherer)),
        errors_(std::move(errors)),
        gathering_errors_(gathering_errors),
        encoding_errors_(encoding_errors) {}

  std::shared_ptr<const Gatherer> gatherer_;
  std::shared_ptr<CounterVec> errors_;  // owns the two counters below
  Counter* gathering_errors_;
  Counter* encoding_errors_;
};

}  // namespace lib::prometheus
