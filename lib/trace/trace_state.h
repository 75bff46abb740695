#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lib::trace {

// The vendor entries of a W3C `tracestate` header, in header order. Immutable; copies share the
// entries, so carrying a state from span to span costs no allocation.
class TraceState {
 public:
  struct Member {
    std::string key;
    std::string value;
    friend bool operator==(const Member&, const Member&) = default;
  };

  static constexpr std::size_t kMaxMembers = 32;

  TraceState() = default;

  // Parses a header value: comma-separated key=value members with optional blanks around them;
  // empty members are skipped. Fails on a malformed key or value, a repeated key or more than
  // kMaxMembers members. Callers that propagate a trace use an empty state on failure.
  [[nodiscard]] static base::Result<TraceState> Parse(std::string_view header);

  // The header value: "key=value" members joined by ",". Empty for an empty state.
  std::string Serialize() const;

  std::optional<std::string_view> Get(std::string_view key) const;
  bool empty() const { return members_ == nullptr; }
  const std::vector<Member>& members() const;

  friend bool operator==(const TraceState& a, const TraceState& b) {
    return a.members() == b.members();
  }

 private:
  explicit TraceState(std::shared_ptr<const std::vector<Member>> members)
      : members_(std::move(members)) {}

  std::shared_ptr<const std::vector<Member>> members_;  // null when empty
};

}  // namespace lib::trace
