/*
 * Turns the Accept and Accept-Encoding headers of a scrape into a choice of exposition format and
 * of compression. Both choices run on ParseList, which cuts a header into elements and sorts them
 * by falling weight, refused ones last. NegotiateFormat walks that order and stops at the first
 * range it can serve, while AcceptsGzip looks up a coding by name. No state is kept between calls,
 * and malformed input ends in a default rather than an error.
 */
#include "lib/prometheus/negotiation.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "lib/prometheus/exposition_format.h"

namespace lib::prometheus {
namespace {

// One element of a comma-separated header: "token; name=value; q=0.5".
struct Element {
  std::string token;  // lower case
  std::string version;
  double q = 1;
};

std::string_view Trim(std::string_view s) {
  const std::size_t start = s.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  return s.substr(start, s.find_last_not_of(" \t") - start + 1);
}

// Elements by falling q, in header order among equal q. A q of 0 refuses the element.
std::vector<Element> ParseList(std::string_view header) {
  std::vector<Element> elements;
  while (!header.empty()) {
    // Without a comma, find gives npos, which min turns into the length, so the last item runs to
    // the end.
    const std::size_t comma = std::min(header.find(','), header.size());
    std::string_view item = header.substr(0, comma);
    header.remove_prefix(std::min(comma + 1, header.size()));

    const std::size_t semicolon = std::min(item.find(';'), item.size());
    Element element;
    element.token = base::ToLowerAscii(Trim(item.substr(0, semicolon)));
    item.remove_prefix(semicolon);
    while (!item.empty()) {
      item.remove_prefix(1);  // the ';'
      const std::size_t next = std::min(item.find(';'), item.size());
      const std::string_view parameter = item.substr(0, next);
      item.remove_prefix(next);
      const std::size_t equals = std::min(parameter.find('='), parameter.size());
      const std::string name = base::ToLowerAscii(Trim(parameter.substr(0, equals)));
      // A parameter without '=' gets an empty value; without the clamp, equals + 1 would pass the
      // end and substr would throw.
      std::string_view value = Trim(parameter.substr(std::min(equals + 1, parameter.size())));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      if (name == "q") {
        // An unreadable weight counts as a refusal rather than a wish.
        const auto [end, ec] =
            std::from_chars(value.data(), value.data() + value.size(), element.q);
        // from_chars stops at the first character it can't use, so "0.5x" leaves 0.5 in q and
        // needs the end check to be refused.
        if (ec != std::errc() || end != value.data() + value.size()) element.q = 0;
      } else if (name == "version") {
        element.version = value;
      }
    }
    if (!element.token.empty()) elements.push_back(std::move(element));
  }
  std::ranges::stable_sort(elements, std::ranges::greater{}, &Element::q);
  return elements;
}

}  // namespace

Format NegotiateFormat(std::string_view accept) {
  for (const Element& range : ParseList(accept)) {
    // The list falls by q, so nothing after this element is acceptable either.
    if (range.q <= 0) break;
    if (range.token == "application/openmetrics-text" &&
        (range.version.empty() || range.version == "1.0.0")) {
      return Format::kOpenMetrics;
    }
    if ((range.token == "text/plain" && (range.version.empty() || range.version == "0.0.4")) ||
        range.token == "text/*" || range.token == "*/*") {
      return Format::kText;
    }
  }
  return Format::kText;
}

std::string_view ContentType(Format format) {
  return format == Format::kOpenMetrics ? kOpenMetricsContentType : kTextContentType;
}

// Refused elements stay in the list for this: in "gzip;q=0, *" the "*" sorts first with q 1, yet
// the search by name finds gzip with q 0 and the answer is false.
bool AcceptsGzip(std::string_view accept_encoding) {
  const std::vector<Element> codings = ParseList(accept_encoding);
  auto coding = std::ranges::find(codings, "gzip", &Element::token);
  if (coding == codings.end()) coding = std::ranges::find(codings, "*", &Element::token);
  return coding != codings.end() && coding->q > 0;
}

}  // namespace lib::prometheus
