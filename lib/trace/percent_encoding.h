#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lib::trace {

// Replaces every "%XY" (X, Y hex digits of either case) with its byte. Nullopt when a "%" is not
// followed by two hex digits.
std::optional<std::string> PercentDecode(std::string_view text);

// Writes "%" and every byte for which `keep` is false as "%XY" with upper-case hex digits.
std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char));

}  // namespace lib::trace
