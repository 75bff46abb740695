#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tools::remote {

// Query parameters in form encoding ("a=1&b=x+y%26z"), keys in ascending byte order and the
// values of one key in the order given.
std::string EncodeSortedQuery(std::vector<std::pair<std::string, std::string>> params);

}  // namespace tools::remote
