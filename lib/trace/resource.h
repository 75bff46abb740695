#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "lib/trace/attribute.h"

namespace lib::trace {

// The entity that produces telemetry: attributes such as "service.name", plus the URL of the
// attribute-naming schema they follow (empty when none).
class Resource {
 public:
  Resource() = default;
  explicit Resource(Attributes attributes, std::string schema_url = "")
      : attributes_(std::move(attributes)), schema_url_(std::move(schema_url)) {}

  // "service.name" = "unknown_service:" + the executable's name, and "telemetry.sdk.name",
  // "telemetry.sdk.language", "telemetry.sdk.version" naming this library. No schema URL.
  static Resource Default();

  // Attributes from OTEL_RESOURCE_ATTRIBUTES ("key=value,key2=value2", values percent-decoded,
  // blanks around keys and values dropped, malformed pairs skipped) and "service.name" from a
  // non-empty OTEL_SERVICE_NAME, which wins. No schema URL.
  static Resource FromEnvironment();

  const Attributes& attributes() const { return attributes_; }
  const std::string& schema_url() const { return schema_url_; }

  // The string value of `key`, or empty when it is absent or not a string.
  std::string_view GetString(std::string_view key) const;

  friend bool operator==(const Resource&, const Resource&) = default;

 private:
  Attributes attributes_;
  std::string schema_url_;
};

// Reported by Merge when both resources name different schemas.
extern const base::Error kSchemaUrlConflict;

// `a` and `b` in one, `b`'s attributes winning. The schema URL is the non-empty one of the two,
// or the common one; when they differ the result has no schema URL and the error is
// kSchemaUrlConflict. The merged resource is usable either way.
std::pair<Resource, base::Error> Merge(const Resource& a, const Resource& b);

}  // namespace lib::trace
