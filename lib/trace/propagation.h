#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"

namespace lib::trace {

// Where propagated fields are read from and written to: HTTP headers, message headers.
class TextMapCarrier {
 public:
  virtual ~TextMapCarrier() = default;
  // The value under `key`, or empty text when there is none.
  virtual std::string Get(std::string_view key) const = 0;
  // Stores `value` under `key`, replacing any value there.
  virtual void Set(std::string_view key, std::string_view value) = 0;
  virtual std::vector<std::string> Keys() const = 0;
};

// A carrier over a map whose keys compare without regard to ASCII case, as HTTP header names do.
class MapCarrier final : public TextMapCarrier {
 public:
  MapCarrier() = default;
  MapCarrier(std::initializer_list<std::pair<const std::string, std::string>> values)
      : values_(values) {}

  std::string Get(std::string_view key) const override;
  // Replaces an entry whose key differs only in case, key spelling included.
  void Set(std::string_view key, std::string_view value) override;
  std::vector<std::string> Keys() const override;

 private:
  struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  std::map<std::string, std::string, CaseInsensitiveLess> values_;
};

// Writes the cross-process parts of a context into a carrier and reads them back. Extract never
// fails: input it cannot use leaves the context as it was.
class TextMapPropagator {
 public:
  virtual ~TextMapPropagator() = default;
  virtual void Inject(const base::Context& ctx, TextMapCarrier& carrier) const = 0;
  virtual base::Context Extract(const base::Context& ctx, const TextMapCarrier& carrier) const = 0;
  // The carrier keys this propagator writes.
  virtual std::vector<std::string> Fields() const = 0;
};

// Runs its members in order, for both Inject and Extract.
class CompositePropagator final : public TextMapPropagator {
 public:
  // Throws std::invalid_argument when a member is null.
  explicit CompositePropagator(std::vector<std::shared_ptr<const TextMapPropagator>> members);

  void Inject(const base::Context& ctx, TextMapCarrier& carrier) const override;
  base::Context Extract(const base::Context& ctx, const TextMapCarrier& carrier) const override;
  // The members' fields in order, each once.
  std::vector<std::string> Fields() const override;

 private:
  std::vector<std::shared_ptr<const TextMapPropagator>> members_;
};

// The process-wide propagator; an empty composite (which does nothing) until one is set.
// Replacing it is atomic. Throws std::invalid_argument for a null propagator.
std::shared_ptr<const TextMapPropagator> GetTextMapPropagator();
void SetTextMapPropagator(std::shared_ptr<const TextMapPropagator> propagator);

}  // namespace lib::trace
