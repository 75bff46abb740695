/*
 * Keeps header fields in a plain vector and searches it from the front, comparing names without
 * ASCII case. Set leaves one field per name, while Add appends without looking, so repeated names
 * can exist.
 */
#include "lib/http/headers.h"

#include <algorithm>

#include "base/ascii.h"

namespace lib::http {

using base::EqualFoldAscii;

// The view points into the stored field, so changing the headers can invalidate it.
std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (EqualFoldAscii(key, name)) return value;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return EqualFoldAscii(f.first, name); });
}

void Headers::Set(std::string_view name, std::string value) {
  for (auto it = fields_.begin(); it != fields_.end(); ++it) {
    if (!EqualFoldAscii(it->first, name)) continue;
    // The first field also keeps its spelling of the name: setting "content-type" over
    // "Content-Type" changes just the value.
    it->second = std::move(value);
    // Later duplicates go; the first keeps its place.
    fields_.erase(std::remove_if(std::next(it), fields_.end(),
                                 [&](const Field& f) { return EqualFoldAscii(f.first, name); }),
                  fields_.end());
    return;
  }
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::Del(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const Field& f) { return EqualFoldAscii(f.first, name); }),
                fields_.end());
}

}  // namespace lib::http
