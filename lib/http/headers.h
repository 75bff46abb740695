#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lib::http {

// HTTP header fields: names compare without regard to ASCII case; order and repeated names are
// kept as added.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of `name`, or empty text.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;

  // Replaces every value of `name`.
  void Set(std::string_view name, std::string value);
  void Add(std::string name, std::string value);
  void Del(std::string_view name);
  // Makes room for `count` fields without growing again.
  void Reserve(std::size_t count) { fields_.reserve(count); }

  std::vector<Field>::const_iterator begin() const { return fields_.begin(); }
  std::vector<Field>::const_iterator end() const { return fields_.end(); }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace lib::http
