#include "tools/remote/discovery-client/address.h"

#include <fmt/format.h>

#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "tools/remote/form_query.h"

namespace tools::remote::discovery_client {
namespace {

[[nodiscard]] base::Result<boost::urls::url> Parse(std::string_view address,
                                                   std::string_view path) {
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed) {
    return base::Fail(base::Error::New(
        fmt::format("parse address \"{}\": {}", address, parsed.error().message())));
  }
  boost::urls::url url(*parsed);
  url.set_path(path);
  url.remove_fragment();  // never sent anyway
  return url;
}

}  // namespace

[[nodiscard]] base::Result<std::string> RequestURL(std::string_view address,
                                                   std::string_view path) {
  auto url = Parse(address, path);
  if (!url) return base::Fail(url.error());
  return std::string(url->buffer());
}

[[nodiscard]] base::Result<std::string> RequestURL(std::string_view address, std::string_view path,
                                                   const QueryParams& params) {
  auto url = Parse(address, path);
  if (!url) return base::Fail(url.error());

  QueryParams query;
  for (const auto& param : url->params(boost::urls::encoding_opts(/*space_as_plus=*/true))) {
    query.emplace_back(param.key, param.value);
  }
  query.insert(query.end(), params.begin(), params.end());
  const std::string encoded = EncodeSortedQuery(std::move(query));
  if (encoded.empty()) {
    url->remove_query();
  } else {
    url->set_encoded_query(encoded);
  }
  return std::string(url->buffer());
}

std::string JoinPath(std::string_view base, std::string_view key) {
  if (key.empty()) return std::string(base);
  const std::string joined = std::string(base) + "/" + std::string(key);

  // The views point into joined, which must stay unchanged until cleaned is built.
  std::vector<std::string_view> segments;
  std::size_t at = 0;
  while (at <= joined.size()) {
    std::size_t end = joined.find('/', at);
    if (end == std::string::npos) end = joined.size();
    const std::string_view segment = std::string_view(joined).substr(at, end - at);
    if (segment == "..") {
      // With base /api/v1/discovery the key ../x drops discovery and gives /api/v1/x; at the root
      // there is nothing left to drop.
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    at = end + 1;
  }

  std::string cleaned;
  for (const std::string_view segment : segments) {
    cleaned += '/';
    cleaned += segment;
  }
  return cleaned.empty() ? "/" : cleaned;
}

}  // namespace tools::remote::discovery_client
