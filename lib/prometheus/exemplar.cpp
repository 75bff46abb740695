/*
 * Builds exemplars for metrics: NewExemplar validates the labels, adds up their length with
 * CodePoints and only then stamps the current time.
 */
#include "lib/prometheus/exemplar.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

namespace lib::prometheus {
namespace {

// Valid UTF-8 has one lead byte per code point; the rest are continuation bytes 10xxxxxx.
std::size_t CodePoints(std::string_view utf8) {
  // "é" is the bytes C3 A9: C3 masks to C0 and counts, A9 masks to 80 and does not, so the result
  // is 1.
  return static_cast<std::size_t>(std::ranges::count_if(
      utf8, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

[[nodiscard]] base::Result<std::shared_ptr<const Exemplar>> NewExemplar(Labels labels,
                                                                        double value) {
  if (base::Error err = ValidateLabels(labels)) return base::Fail(base::Wrap(err, "exemplar"));
  std::size_t runes = 0;
  for (const auto& [name, label_value] : labels)
    runes += CodePoints(name) + CodePoints(label_value);
  // The limit covers all names and values together; exactly 128 still passes.
  if (runes > kMaxExemplarRunes) {
    return base::Fail(base::Error::New(
        fmt::format("exemplar labels have {} code points, more than the {} allowed", runes,
                    kMaxExemplarRunes)));
  }
  return std::make_shared<const Exemplar>(
      Exemplar{std::move(labels), value, std::chrono::system_clock::now()});
}

}  // namespace lib::prometheus
