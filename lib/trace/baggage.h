#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace lib::trace {

// Application-defined key-value pairs carried along a trace in the W3C `baggage` header.
// Immutable; copies share the members.
class Baggage {
 public:
  struct Property {
    std::string key;
    std::optional<std::string> value;  // a property may be a bare key
    friend bool operator==(const Property&, const Property&) = default;
  };
  struct Member {
    std::string key;
    std::string value;  // decoded
    std::vector<Property> properties;
    friend bool operator==(const Member&, const Member&) = default;
  };

  static constexpr std::size_t kMaxMembers = 180;
  static constexpr std::size_t kMaxMemberBytes = 4096;
  static constexpr std::size_t kMaxBytes = 8192;

  Baggage() = default;

  // Parses a header value: members "key=value;prop=value;prop" separated by ",", blanks allowed
  // around every delimiter, keys HTTP tokens, values percent-decoded (decoded bytes that are not
  // UTF-8 become U+FFFD). Fails on malformed or empty members and beyond the limits above (the
  // size limits count the header's own bytes). A repeated key keeps its first position and its
  // last value.
  [[nodiscard]] static base::Result<Baggage> Parse(std::string_view header);

  // The header value, percent-encoding what a header value cannot hold. Empty for no members.
  std::string Serialize() const;

  const Member* Get(std::string_view key) const;
  bool empty() const { return members_ == nullptr; }
  const std::vector<Member>& members() const;

 private:
  explicit Baggage(std::shared_ptr<const std::vector<Member>> members)
      : members_(std::move(members)) {}

  std::shared_ptr<const std::vector<Member>> members_;  // null when empty
};

base::Context ContextWithBaggage(const base::Context& ctx, Baggage baggage);
// The baggage of `ctx`; empty when it holds none.
Baggage BaggageFromContext(const base::Context& ctx);

}  // namespace lib::trace
