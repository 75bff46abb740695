/*
 * Adds constant labels to collectors on their way to another registerer. Register wraps the
 * collector, and the wrapper derives a labelled descriptor from each one the inner collector
 * describes. At collection the wrapper lets the inner collector append its samples, then swaps
 * their descriptors for the labelled ones.
 */
#include "lib/prometheus/wrapping_registerer.h"

#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace lib::prometheus {
namespace {

// Reports the metrics of `inner` under descriptors with the extra constant labels.
class WrappingCollector final : public Collector {
 public:
  [[nodiscard]] static base::Result<std::shared_ptr<Collector>> New(
      std::shared_ptr<Collector> inner, const Labels& labels) {
    // The constructor is private, out of reach of std::make_shared, hence the plain new.
    auto wrapper = std::shared_ptr<WrappingCollector>(new WrappingCollector(std::move(inner)));
    for (const auto& desc : wrapper->inner_->Describe()) {
      auto wrapped = desc->WithConstLabels(labels);
      if (!wrapped) return base::Fail(wrapped.error());
      wrapper->descs_.push_back(*wrapped);
      // Keyed by address: a sample is relabelled only if it carries the same Desc object that
      // Describe returned here.
      wrapper->wrapped_.emplace(desc.get(), *wrapped);
    }
    return wrapper;
  }

  std::vector<std::shared_ptr<const Desc>> Describe() const override { return descs_; }

  base::Error Collect(std::vector<CollectedMetric>& out) const override {
    // `out` may already hold samples of other collectors; only those appended from here on are
    // looked at.
    const std::size_t first = out.size();
    // An error does not end the call early: samples appended before a partial failure still get
    // their labels.
    base::Error errors = inner_->Collect(out);
    // Metrics of descriptors the inner collector never described keep their descriptor, so
    // the registry refuses them as it would without the wrapper.
    for (std::size_t i = first; i < out.size(); ++i) {
      const auto wrapped = wrapped_.find(out[i].desc.get());
      if (wrapped != wrapped_.end()) out[i].desc = wrapped->second;
    }
    return errors;
  }

 private:
  explicit WrappingCollector(std::shared_ptr<Collector> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<Collector> inner_;
  std::vector<std::shared_ptr<const Desc>> descs_;
  // Inner descriptor → wrapped descriptor. The inner collector keeps the keys alive.
  std::unordered_map<const Desc*, std::shared_ptr<const Desc>> wrapped_;
};

class WrappingRegisterer final : public Registerer {
 public:
  WrappingRegisterer(Labels labels, std::shared_ptr<Registerer> inner)
      : labels_(std::move(labels)), inner_(std::move(inner)) {}

  base::Error Register(std::shared_ptr<Collector> collector) override {
    if (collector == nullptr) {
      throw std::invalid_argument("WrappingRegisterer Register: collector is nil!");
    }
    // A label conflict shows up here, before the inner registerer has seen the collector.
    auto wrapped = WrappingCollector::New(std::move(collector), labels_);
    if (!wrapped) return base::Wrap(wrapped.error(), "lib prometheus WrappingRegisterer Register");
    return inner_->Register(std::move(*wrapped));
  }

 private:
  Labels labels_;
  std::shared_ptr<Registerer> inner_;
};

}  // namespace

std::shared_ptr<Registerer> WrapRegistererWith(Labels labels, std::shared_ptr<Registerer> inner) {
  // Checked once here, so Register can use the inner registerer without a test of its own.
  if (inner == nullptr) throw std::invalid_argument("WrapRegistererWith: inner registerer is nil!");
  return std::make_shared<WrappingRegisterer>(std::move(labels), std::move(inner));
}

}  // namespace lib::prometheus
