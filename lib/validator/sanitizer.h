#pragma once

// Applies the text modifiers that field tables declare under `mod` (see fields.h), in place and
// in the order given ("trim,lcase"):
//   trim, ltrim, rtrim  remove white space at both ends, at the start, at the end
//   lcase, ucase        letters to lower, to upper case
//   title               the first letter of every word to upper case, the rest as it was
//   snake               the words in lower case joined by "_": "HTTPServer name" ->
//   "http_server_name" camel               the words joined, the first in lower case, the others
//   capitalised:
//                       "http_server name" -> "httpServerName"
// Words are runs of letters and digits; a new word also starts at an upper-case letter that
// follows a lower-case letter or a digit, and at the last upper-case letter of a run that a
// lower-case letter follows. White space, letters and case are those of ASCII; other bytes count
// as letters and are never changed.
//
// Modifiers change text members, also inside optionals and lists; other members keep their
// values. An unknown modifier is an error. A Sanitizer is only read after construction, so it may
// be shared by threads.

#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "lib/validator/fields.h"

namespace lib::validator {

class Sanitizer {
 public:
  Sanitizer();

  // Applies the modifiers of `record` and of the records inside it. A type without a table is
  // left as it is.
  template <class T>
  base::Error Struct(T& record) const;

 private:
  using Modifier = void (*)(std::string&);

  // Applies `mods` to each of `texts`; with no texts it only checks that the modifiers exist.
  base::Error Apply(const std::string& path, std::string_view mods,
                    const std::vector<std::string*>& texts) const;

  std::map<std::string, Modifier, std::less<>> modifiers_;
};

namespace sanitizer_internal {

template <class T>
void CollectTexts(T& value, std::vector<std::string*>& texts) {
  using namespace fields_internal;
  if constexpr (std::is_same_v<T, std::string>) {
    texts.push_back(&value);
  } else if constexpr (IsOptional<T>::value) {
    if (value) CollectTexts(*value, texts);
  } else if constexpr (IsVector<T>::value) {
    for (auto& element : value) CollectTexts(element, texts);
  }
}

}  // namespace sanitizer_internal

template <class T>
base::Error Sanitizer::Struct(T& record) const {
  if constexpr (!HasFields<T>) {
    return {};
  } else {
    std::string path(Fields<T>::kName);
    const auto apply = [this](auto& member, const auto& field, const std::string& at) {
      if (field.mod.empty()) return base::Error();
      std::vector<std::string*> texts;
      sanitizer_internal::CollectTexts(member, texts);
      return Apply(at, field.mod, texts);
    };
    return fields_internal::WalkRecord(record, path, apply);
  }
}

}  // namespace lib::validator
