#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lib/prometheus/registerer.h"

namespace lib::prometheus {

// Holds collectors and gathers their metrics. Registration checks the descriptors once; Gather
// checks that what the collectors report fits them, so an exposition never contradicts itself.
class Registry final : public Registerer, public Gatherer {
 public:
  base::Error Register(std::shared_ptr<Collector> collector) override;
  [[nodiscard]] base::Result<std::vector<MetricFamily>> Gather() const override;

 private:
  struct Entry {
    std::shared_ptr<Collector> collector;
    std::vector<std::shared_ptr<const Desc>> descs;
  };

  mutable std::mutex mu_;
  std::vector<std::shared_ptr<const Entry>> entries_;
  std::set<std::string> desc_ids_;
  std::map<std::string, std::string> dimensions_by_name_;
};

}  // namespace lib::prometheus
