/*
 * Tests the registry from the outside, by registering collectors, gathering, and comparing the
 * errors and families that come back. Counter vectors serve where ordinary metrics will do, and a
 * fake collector where descriptors and metrics have to disagree. A base::Error tests true when it
 * holds an error, so ASSERT_FALSE around Register means that it succeeded. Registries are local to
 * their tests, but the default registerer and gatherer are shared by the process, so the test that
 * replaces them puts the old ones back.
 */
#include "lib/prometheus/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/prometheus/counter.h"
#include "lib/prometheus/default_registry.h"
#include "lib/prometheus/process_collector.h"
#include "lib/prometheus/runtime_collector.h"
#include "lib/prometheus/wrapping_registerer.h"

namespace lib::prometheus {
namespace {

using ::testing::HasSubstr;

// The result is unwrapped without a check, so callers must pass valid names and labels; an invalid
// one is no way to test a refusal by the registry.
std::shared_ptr<CounterVec> NewCounter(std::string name, std::string help, Labels const_labels,
                                       std::vector<std::string> label_names) {
  return CounterVec::New({std::move(name), std::move(help), std::move(const_labels)},
                         std::move(label_names))
      .value();
}

// Reports whatever it is told to, for testing what the registry accepts.
class FakeCollector final : public Collector {
 public:
  // Must be filled before Register, which checks the descriptors at that moment.
  std::vector<std::shared_ptr<const Desc>> descs;
  std::vector<CollectedMetric> metrics;
  base::Error error;

  std::vector<std::shared_ptr<const Desc>> Describe() const override { return descs; }
  base::Error Collect(std::vector<CollectedMetric>& out) const override {
    // The metrics are appended even when an error is set, so a case can report both at once.
    out.insert(out.end(), metrics.begin(), metrics.end());
    return error;
  }
};

// The help text is the same for each descriptor made here, so two of them with one name do not
// differ in their help.
std::shared_ptr<const Desc> NewDesc(std::string name, Labels const_labels = {},
                                    std::vector<std::string> variable_labels = {}) {
  return Desc::New(std::move(name), "Help.", std::move(const_labels), std::move(variable_labels))
      .value();
}

TEST(RegistryTest, RefusesDuplicateAndInconsistentDescriptors) {
  Registry registry;
  auto first = NewCounter("requests_total", "Requests.", {{"zone", "a"}}, {"code"});
  ASSERT_FALSE(registry.Register(first));

  struct Case {
    std::string_view what;
    std::shared_ptr<Collector> collector;
    bool already_registered;  // else inconsistent
  };
  // The first two cases repeat zone "a" and so clash with `first` itself. The others use the free
  // zone "b", which leaves the help text or the label names as the one thing that can be refused.
  const Case cases[] = {
      {"the same collector again", first, true},
      {"another with the same name and constant labels",
       NewCounter("requests_total", "Requests.", {{"zone", "a"}}, {"code"}), true},
      {"a different help text", NewCounter("requests_total", "Other.", {{"zone", "b"}}, {"code"}),
       false},
      {"different label names",
       NewCounter("requests_total", "Requests.", {{"zone", "b"}}, {"method"}), false},
      {"one more label", NewCounter("requests_total", "Requests.", {{"zone", "b"}}, {"code", "x"}),
       false},
  };
  // The cases share one registry, so a refusal must leave no trace. Had the "Other." case kept its
  // name with zone "b", the next case would come back as already registered instead of
  // inconsistent, and `second` below would be refused too.
  for (const Case& c : cases) {
    const base::Error err = registry.Register(c.collector);
    ASSERT_TRUE(err) << c.what;
    EXPECT_EQ(err.Is(kAlreadyRegistered), c.already_registered) << c.what << ": " << err.Text();
  }

  // Same name, help and label names, other constant label values: one more member of the family.
  auto second = NewCounter("requests_total", "Requests.", {{"zone", "b"}}, {"code"});
  ASSERT_FALSE(registry.Register(second));
  // A counter vector reports a metric once a child exists for its label values, so both need one
  // before Gather.
  first->WithLabelValues({"200"}).value()->Add(1);
  second->WithLabelValues({"200"}).value()->Add(2);
  const auto families = registry.Gather().value();
  ASSERT_EQ(families.size(), 1u);
  ASSERT_EQ(families[0].metrics.size(), 2u);
  // Constant and variable labels come back merged. Both metrics have code "200", so the zone
  // decides their order.
  EXPECT_EQ(families[0].metrics[0].labels, (Labels{{"code", "200"}, {"zone", "a"}}));
  EXPECT_EQ(families[0].metrics[1].labels, (Labels{{"code", "200"}, {"zone", "b"}}));
}

TEST(RegistryTest, AFailedRegistrationRegistersNothing) {
  Registry registry;
  ASSERT_FALSE(registry.Register(NewCounter("taken_total", "Taken.", {}, {})));
  auto collector = std::make_shared<FakeCollector>();
  // "free" comes first, so that it has been looked at before "taken_total" fails the call. The
  // help texts of the two "taken_total" differ ("Help." and "Taken."), yet the expected answer is
  // already registered: name and constant labels alone make a duplicate.
  collector->descs = {NewDesc("free"), NewDesc("taken_total")};
  EXPECT_TRUE(registry.Register(collector).Is(kAlreadyRegistered));
  // "free" was not kept from the failed attempt.
  auto free = std::make_shared<FakeCollector>();
  free->descs = {NewDesc("free")};
  EXPECT_FALSE(registry.Register(free));
  EXPECT_TRUE(registry.Register(std::make_shared<FakeCollector>()))
      << "a collector without descriptors";
}

TEST(RegistryTest, GatherSortsFamiliesAndMetricsAndLeavesOutEmptyOnes) {
  Registry registry;
  // Registered in the reverse of the expected order, so that sorting and not registration order is
  // what passes.
  auto zebra = NewCounter("zebra_total", "Z.", {}, {"name"});
  auto alpha = NewCounter("alpha_total", "A.", {}, {"name"});
  ASSERT_FALSE(registry.Register(zebra));
  ASSERT_FALSE(registry.Register(alpha));
  // No child is ever created for this one. Its descriptor is registered, but the family has no
  // metrics, which is why two families are expected and not three.
  ASSERT_FALSE(registry.Register(NewCounter("unused_total", "U.", {}, {"name"})));
  for (std::string_view name : {"c", "a", "b"}) {
    zebra->WithLabelValues({name}).value()->Add(1);
    alpha->WithLabelValues({name}).value()->Add(1);
  }
  const auto families = registry.Gather().value();
  ASSERT_EQ(families.size(), 2u);
  EXPECT_EQ(families[0].name, "alpha_total");
  EXPECT_EQ(families[1].name, "zebra_total");
  for (const MetricFamily& family : families) {
    // With three metrics, "a" first and "c" last, "b" can only be in the middle.
    ASSERT_EQ(family.metrics.size(), 3u);
    EXPECT_EQ(family.metrics[0].labels.at("name"), "a");
    EXPECT_EQ(family.metrics[2].labels.at("name"), "c");
  }
}

TEST(RegistryTest, GatherFailsOnMetricsThatContradictTheirDescriptors) {
  const auto desc = NewDesc("things", {}, {"kind"});
  struct Case {
    std::string_view what;
    std::vector<CollectedMetric> metrics;
    base::Error error;
    std::string_view message;
  };
  // Each case breaks one rule. "twice" repeats kind "a" with the values 1 and 2, as a differing
  // value does not make a metric distinct; "two types" uses kinds "a" and "b", so that it is not
  // caught as a repetition first. The byte 0xff cannot occur in UTF-8.
  const Case cases[] = {
      {"undescribed",
       {{NewDesc("other"), {}, GaugeValue{1}}},
       {},
       "its collector does not describe it"},
      {"label count", {{desc, {}, GaugeValue{1}}}, {}, "0 label values for 1 variable labels"},
      {"twice",
       {{desc, {"a"}, GaugeValue{1}}, {desc, {"a"}, GaugeValue{2}}},
       {},
       "collected twice with the same labels"},
      {"two types",
       {{desc, {"a"}, GaugeValue{1}}, {desc, {"b"}, CounterValue{2, nullptr}}},
       {},
       "its type differs"},
      {"invalid UTF-8", {{desc, {"\xff"}, GaugeValue{1}}}, {}, "not valid UTF-8"},
      {"collector error",
       {{desc, {"a"}, GaugeValue{1}}},
       base::Error::New("disk gone"),
       "disk gone"},
  };
  for (const Case& c : cases) {
    // A new registry for each case, because the shared descriptor could not be registered twice in
    // one.
    Registry registry;
    auto collector = std::make_shared<FakeCollector>();
    collector->descs = {desc};
    collector->metrics = c.metrics;
    collector->error = c.error;
    // Registration succeeds, since the descriptor itself is sound; the contradiction shows up when
    // the metrics are collected.
    ASSERT_FALSE(registry.Register(collector)) << c.what;
    const auto families = registry.Gather();
    // The whole result is an error. In the "collector error" case this includes a metric that was
    // valid by itself.
    ASSERT_FALSE(families.has_value()) << c.what;
    EXPECT_THAT(families.error().Text(), HasSubstr(c.message)) << c.what;
  }
}

TEST(WrappingRegistererTest, AddsTheLabelsToEveryCollector) {
  auto registry = std::make_shared<Registry>();
  auto wrapped = WrapRegistererWith({{"service", "file-json"}}, registry);
  auto requests = NewCounter("requests_total", "Requests.", {{"zone", "a"}}, {"code"});
  requests->WithLabelValues({"200"}).value()->Add(1);
  ASSERT_FALSE(wrapped->Register(requests));
  ASSERT_FALSE(wrapped->Register(NewProcessCollector()));
  ASSERT_FALSE(wrapped->Register(NewRuntimeCollector()));

  const auto families = registry->Gather().value();
  // requests_total gives one family and the runtime collector five, so the process collector has
  // to add at least three to reach nine.
  ASSERT_GT(families.size(), 8u);
  for (const MetricFamily& family : families) {
    for (const Metric& metric : family.metrics) {
      EXPECT_EQ(metric.labels.at("service"), "file-json") << family.name;
    }
  }
  const auto requests_family = std::ranges::find(families, "requests_total", &MetricFamily::name);
  ASSERT_NE(requests_family, families.end());
  EXPECT_EQ(requests_family->metrics.at(0).labels,
            (Labels{{"code", "200"}, {"service", "file-json"}, {"zone", "a"}}));

  // The wrapped collector is still a duplicate of itself, and labels must not collide.
  EXPECT_TRUE(wrapped->Register(requests).Is(kAlreadyRegistered));
  // The extra label "service" collides with a constant label in the first collector and with a
  // variable label in the second.
  EXPECT_TRUE(wrapped->Register(NewCounter("a_total", "A.", {{"service", "x"}}, {})));
  EXPECT_TRUE(wrapped->Register(NewCounter("b_total", "B.", {}, {"service"})));
  // Wrapping twice adds both label sets.
  auto twice = WrapRegistererWith({{"team", "data"}}, wrapped);
  // The registration passes through `twice`, which adds "team", then through `wrapped`, which adds
  // "service", and ends in the registry.
  auto c = NewCounter("c_total", "C.", {}, {});
  c->WithLabelValues({}).value()->Add(1);
  ASSERT_FALSE(twice->Register(c));
  const auto gathered = registry->Gather().value();
  const auto c_family = std::ranges::find(gathered, "c_total", &MetricFamily::name);
  ASSERT_NE(c_family, gathered.end());
  EXPECT_EQ(c_family->metrics.at(0).labels, (Labels{{"service", "file-json"}, {"team", "data"}}));
}

TEST(DefaultRegistryTest, TheDefaultsCanBeReplaced) {
  const auto initial_registerer = DefaultRegisterer();
  const auto initial_gatherer = DefaultGatherer();
  ASSERT_NE(initial_registerer, nullptr);
  ASSERT_NE(initial_gatherer, nullptr);

  auto registry = std::make_shared<Registry>();
  auto wrapped = WrapRegistererWith({{"service", "file-json"}}, registry);
  // The two defaults are set separately: the wrapper can only register, so gathering has to go to
  // the registry behind it.
  SetDefaultRegisterer(wrapped);
  SetDefaultGatherer(registry);
  // EXPECT and not ASSERT from here on: an ASSERT that fails returns at once and would leave the
  // replaced defaults to later tests.
  EXPECT_EQ(DefaultRegisterer(), wrapped);
  EXPECT_EQ(DefaultGatherer(), registry);
  EXPECT_THROW(SetDefaultGatherer(nullptr), std::invalid_argument);

  SetDefaultRegisterer(initial_registerer);
  SetDefaultGatherer(initial_gatherer);
}

}  // namespace
}  // namespace lib::prometheus
