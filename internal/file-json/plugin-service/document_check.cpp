#include "internal/file-json/plugin-service/document_check.h"

#include <simdjson.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "internal/file-json/plugin-service/json_text.h"
#include "internal/file-json/plugin-service/padded_buffer.h"

namespace internal::file_json::plugin_service {
namespace {

namespace od = simdjson::ondemand;

static_assert(PaddedBuffer::kPadding >= simdjson::SIMDJSON_PADDING);

const base::Error kRepairable = base::Error::New("strings need repair");

// Reads every value below `value`, so that the parser checks all of it.
simdjson::error_code Walk(od::value value) {
  od::json_type type;
  if (auto err = value.type().get(type)) return err;
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (auto err = value.get_object().get(object)) return err;
      for (auto member : object) {
        od::field field;
        std::string_view key;
        if (auto err = std::move(member).get(field)) return err;
        if (auto err = field.unescaped_key().get(key)) return err;
        if (auto err = Walk(field.value())) return err;
      }
      return simdjson::SUCCESS;
    }
    case od::json_type::array: {
      od::array array;
      if (auto err = value.get_array().get(array)) return err;
      for (auto element : array) {
        od::value inner;
        if (auto err = std::move(element).get(inner)) return err;
        if (auto err = Walk(inner)) return err;
      }
      return simdjson::SUCCESS;
    }
    case od::json_type::string:
      return value.get_string().error();
    case od::json_type::number:
      return value.get_double().error();
    case od::json_type::boolean:
      return value.get_bool().error();
    case od::json_type::null: {
      bool null = false;
      if (auto err = value.is_null().get(null)) return err;
      return null ? simdjson::SUCCESS : simdjson::INCORRECT_TYPE;
    }
  }
  return simdjson::INCORRECT_TYPE;
}

}  // namespace

struct SpanChecker::Parsers {
  simdjson::dom::parser dom;
  simdjson::dom::document tape;  // what `dom` parses into, sized here
  od::parser od;
  PaddedBuffer copy;  // for CheckItems
};

namespace {

// Parsers that checks have given back, for the next checks: sized for a window already, they
// spare the allocation and the first touch of their memory. As many are kept as were busy at
// once, up to kKept; those grown for a large span go, so that one large item holds no memory
// once its check is over.
class KeptParsers {
 public:
  static constexpr std::size_t kKept = 16;
  static constexpr std::size_t kLargestKept = 4 * kWindowBytes;

  std::unique_ptr<SpanChecker::Parsers> Borrow() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        std::unique_ptr<SpanChecker::Parsers> parsers = std::move(free_.back());
        free_.pop_back();
        return parsers;
      }
    }
    return std::make_unique<SpanChecker::Parsers>();
  }

  void GiveBack(std::unique_ptr<SpanChecker::Parsers> parsers) {
    if (parsers->dom.capacity() > kLargestKept) return;
    std::lock_guard lock(mu_);
    if (free_.size() < kKept) free_.push_back(std::move(parsers));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<SpanChecker::Parsers>> free_;  // guarded by mu_
};

// Never destroyed: pool threads may check until the process ends.
KeptParsers& Kept() {
  static KeptParsers* const kept = new KeptParsers;
  return *kept;
}

// The parsers of one check.
class Borrowed {
 public:
  Borrowed() : parsers_(Kept().Borrow()) {}
  ~Borrowed() { Kept().GiveBack(std::move(parsers_)); }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  SpanChecker::Parsers& operator*() { return *parsers_; }
  SpanChecker::Parsers* operator->() { return parsers_.get(); }

 private:
  std::unique_ptr<SpanChecker::Parsers> parsers_;
};

}  // namespace

base::Error SpanChecker::CheckValue(std::size_t from, std::size_t to, std::size_t at) {
  Borrowed parsers;
  return Check(*parsers,
               {.data = text_ + from, .size = to - from, .readable = readable_ - from, .at = at});
}

base::Error SpanChecker::CheckItems(std::size_t open, std::size_t close) {
  Borrowed parsers;
  PaddedBuffer& copy = parsers->copy;
  copy.Clear();
  char* room = copy.Room(close + 1 - open);
  room[0] = '[';
  std::memcpy(room + 1, text_ + open + 1, close - open - 1);
  room[close - open] = ']';
  copy.Commit(close + 1 - open);
  return Check(
      *parsers,
      {.data = copy.data(), .size = copy.size(), .readable = copy.allocated(), .at = open});
}

base::Error SpanChecker::Check(Parsers& parsers, const Span& span) {
  // Windows differ a little in size, and the parser would size its buffers anew for each one
  // larger than any before: fresh memory each time, which the kernel must clear and map again.
  // Room for a quarter more instead; memory that cannot be had fails the check as the parse would.
  if (span.size > parsers.dom.capacity()) {
    const std::size_t room = span.size + span.size / 4;
    simdjson::error_code err = parsers.dom.allocate(room);
    if (!err) err = parsers.tape.allocate(room);
    if (err) return SyntaxError(simdjson::error_message(err), span.at);
  }
  simdjson::dom::element root;
  const auto err =
      parsers.dom.parse_into_document(parsers.tape, span.data, span.size, false).get(root);
  if (err == simdjson::SUCCESS) return {};
  if (!repaired_ && (err == simdjson::UTF8_ERROR || err == simdjson::STRING_ERROR)) {
    return kRepairable;
  }
  // The tree cannot hold integers beyond 64 bits, which the platform reads as numbers: the
  // element-by-element reader, which can, decides.
  if (err == simdjson::NUMBER_ERROR) return CheckNumbers(parsers, span);
  return SyntaxError(simdjson::error_message(err), span.at);
}

base::Error SpanChecker::CheckNumbers(Parsers& parsers, const Span& span) {
  od::document doc;
  od::value value;
  simdjson::error_code err = parsers.od.iterate(span.data, span.size, span.readable).get(doc);
  if (!err) err = doc.get_value().get(value);
  if (!err) err = Walk(value);
  if (!err) return {};
  std::size_t at = span.at;
  const char* location = nullptr;
  if (doc.current_location().get(location) == simdjson::SUCCESS)
    at = span.at + (location - span.data);
  return SyntaxError(simdjson::error_message(err), at);
}

bool NeedsRepair(const base::Error& err) { return err.Is(kRepairable); }

WindowChecks::WindowChecks(const char* text, std::size_t readable, bool repaired,
                           base::WorkPool& pool)
    : text_(text), readable_(readable), repaired_(repaired), pool_(pool) {}

WindowChecks::~WindowChecks() {
  for (base::PoolTask& check : checks_) check.Reset();
}

std::size_t WindowChecks::Found(std::size_t open, std::size_t close) {
  const std::size_t ordinal = checks_.size();
  checks_.emplace_back(pool_, [this, ordinal, open, close] { Check(ordinal, open, close); });
  return ordinal;
}

std::optional<WindowChecks::Failure> WindowChecks::Finish() {
  for (base::PoolTask& check : checks_) check.Wait();
  std::lock_guard lock(mu_);
  return failure_;
}

void WindowChecks::Check(std::size_t ordinal, std::size_t open, std::size_t close) {
  if (ordinal > failed_ordinal_.load()) return;  // an earlier window has failed
  const base::Error err = SpanChecker(text_, readable_, repaired_).CheckItems(open, close);
  if (!err) return;
  {
    std::lock_guard lock(mu_);
    if (!failure_ || ordinal < failure_->ordinal)
      failure_ = Failure{.ordinal = ordinal, .err = err};
  }
  std::size_t lowest = failed_ordinal_.load();
  while (ordinal < lowest && !failed_ordinal_.compare_exchange_weak(lowest, ordinal)) {
  }
}

}  // namespace internal::file_json::plugin_service
