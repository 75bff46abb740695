/*
 * Builds resources from fixed defaults or from environment variables, looks up their string
 * attributes and merges two of them. Default and FromEnvironment both produce a resource without a
 * schema URL, so merging them cannot conflict. Merge lets its second argument win, so a resource
 * meant to supply fallbacks goes first.
 */
#include "lib/trace/resource.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "lib/trace/percent_encoding.h"

namespace lib::trace {
namespace {

constexpr std::string_view kServiceName = "service.name";

std::string_view TrimBlanks(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  // Text of blanks only must stop here, because the subtraction below needs a real first position.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string ExecutableName() {
  std::error_code error;
  // The error_code overload reports failure without throwing; the name is then empty and Default
  // yields just "unknown_service:".
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.filename().string();
}

}  // namespace

const base::Error kSchemaUrlConflict = base::Error::New("conflicting resource schema URLs");

Resource Resource::Default() {
  return Resource(Attributes{
      {std::string(kServiceName), "unknown_service:" + ExecutableName()},
      {"telemetry.sdk.name", "file-json-lib-trace"},
      {"telemetry.sdk.language", "cpp"},
      {"telemetry.sdk.version", "1.0.0"},
  });
}

Resource Resource::FromEnvironment() {
  Attributes attributes;
  const char* list = std::getenv("OTEL_RESOURCE_ATTRIBUTES");
  std::string_view rest = list != nullptr ? list : "";
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    // Without a comma the count is npos, which takes everything that is left; the next line then
    // empties `rest` and ends the loop.
    const std::string_view pair = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);

    // Only the first "=" separates, so "d=e=f" gives key "d" and value "e=f".
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = TrimBlanks(pair.substr(0, eq));
    // Decoding comes after splitting and trimming, so an encoded comma or blank stays part of the
    // value: "x%20y%2Cz" becomes "x y,z".
    std::optional<std::string> value = PercentDecode(TrimBlanks(pair.substr(eq + 1)));
    if (key.empty() || !value) continue;
    // A key that is repeated in the list keeps its last value.
    attributes.insert_or_assign(std::string(key), std::move(*value));
  }
  const char* service_name = std::getenv("OTEL_SERVICE_NAME");
  if (service_name != nullptr && *service_name != '\0') {
    attributes.insert_or_assign(std::string(kServiceName), std::string(service_name));
  }
  return Resource(std::move(attributes));
}

std::string_view Resource::GetString(std::string_view key) const {
  const auto it = attributes_.find(key);
  if (it == attributes_.end()) return {};
  // get_if gives null for an attribute of another type. The returned view points into this
  // resource, so it must not outlive it.
  const auto* text = std::get_if<std::string>(&it->second);
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

std::pair<Resource, base::Error> Merge(const Resource& a, const Resource& b) {
  Attributes attributes = a.attributes();
  for (const auto& [key, value] : b.attributes()) attributes.insert_or_assign(key, value);

  const std::string& url_a = a.schema_url();
  const std::string& url_b = b.schema_url();
  if (!url_a.empty() && !url_b.empty() && url_a != url_b) {
    return {Resource(std::move(attributes)), kSchemaUrlConflict};
  }
  return {Resource(std::move(attributes), url_a.empty() ? url_b : url_a), base::Error()};
}

}  // namespace lib::trace
