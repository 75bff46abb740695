/*
 * Moves context between processes through text carriers: MapCarrier holds the text,
 * CompositePropagator passes Inject and Extract on to its members, and a process-wide slot holds
 * the propagator in use. The slot starts with an empty composite and SetTextMapPropagator refuses
 * null, so callers of GetTextMapPropagator need no null check. They receive shared ownership,
 * which keeps a propagator alive for them even after it has been replaced.
 */
#include "lib/trace/propagation.h"

#include <algorithm>
#include <stdexcept>

#include "base/ascii.h"
#include "base/shared_slot.h"

namespace lib::trace {
namespace {

// Never destroyed: requests may still be served on other threads while the process exits.
base::SharedSlot<const TextMapPropagator>& GlobalPropagator() {
  // A function-local static is initialised on first use, once, even when several threads arrive
  // together.
  static auto* const propagator =
      new base::SharedSlot<const TextMapPropagator>(std::make_shared<const CompositePropagator>(
          std::vector<std::shared_ptr<const TextMapPropagator>>{}));
  return *propagator;
}

}  // namespace

bool MapCarrier::CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return base::ToLowerAscii(x) < base::ToLowerAscii(y);
  });
}

std::string MapCarrier::Get(std::string_view key) const {
  const auto it = values_.find(key);
  return it != values_.end() ? it->second : std::string();
}

void MapCarrier::Set(std::string_view key, std::string_view value) {
  const auto it = values_.find(key);
  // Assigning to the found entry would keep its old key, so it is erased first: setting
  // "traceparent" over "Traceparent" leaves only the new spelling.
  if (it != values_.end()) values_.erase(it);
  values_.emplace(std::string(key), std::string(value));
}

std::vector<std::string> MapCarrier::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(values_.size());
  for (const auto& [key, value] : values_) keys.push_back(key);
  return keys;
}

CompositePropagator::CompositePropagator(
    std::vector<std::shared_ptr<const TextMapPropagator>> members)
    : members_(std::move(members)) {
  // Checking once here lets the loops in the other methods dereference members without a test.
  if (std::find(members_.begin(), members_.end(), nullptr) != members_.end()) {
    throw std::invalid_argument("lib trace CompositePropagator: member is nil!");
  }
}

void CompositePropagator::Inject(const base::Context& ctx, TextMapCarrier& carrier) const {
  for (const auto& member : members_) member->Inject(ctx, carrier);
}

base::Context CompositePropagator::Extract(const base::Context& ctx,
                                           const TextMapCarrier& carrier) const {
  base::Context out = ctx;
  // Each member receives the context the previous one returned, so their results add up and a
  // later member can override an earlier one.
  for (const auto& member : members_) out = member->Extract(out, carrier);
  return out;
}

std::vector<std::string> CompositePropagator::Fields() const {
  std::vector<std::string> fields;
  for (const auto& member : members_) {
    for (std::string& field : member->Fields()) {
      // The search keeps first-seen order. It compares exactly, so names that differ only in case
      // both stay.
      if (std::find(fields.begin(), fields.end(), field) == fields.end()) {
        fields.push_back(std::move(field));
      }
    }
  }
  return fields;
}

std::shared_ptr<const TextMapPropagator> GetTextMapPropagator() {
  return GlobalPropagator().Load();
}

void SetTextMapPropagator(std::shared_ptr<const TextMapPropagator> propagator) {
  if (propagator == nullptr) {
    throw std::invalid_argument("lib trace SetTextMapPropagator: propagator is nil!");
  }
  GlobalPropagator().Store(std::move(propagator));
}

}  // namespace lib::trace
