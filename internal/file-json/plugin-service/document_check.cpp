#include "internal/file-json/plugin-service/document_check.h"

#include <simdjson.h>

#include <utility>

#include "internal/file-json/plugin-service/json_text.h"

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
};

SpanChecker::SpanChecker(char* text, std::size_t readable, bool repaired)
    : text_(text),
      readable_(readable),
      repaired_(repaired),
      parsers_(std::make_unique<Parsers>()) {}

SpanChecker::~SpanChecker() = default;

base::Error SpanChecker::CheckList(std::size_t open, std::size_t close) {
  // A bracket already in place is left alone: the only bytes written are separators inside the
  // span's own list, which no other check reads.
  char* bytes = text_;
  const char saved_open = bytes[open];
  const char saved_close = bytes[close];
  if (saved_open != '[') bytes[open] = '[';
  if (saved_close != ']') bytes[close] = ']';
  const base::Error err = Check(
      {.data = bytes + open, .size = close + 1 - open, .readable = readable_ - open, .at = open});
  if (saved_open != '[') bytes[open] = saved_open;
  if (saved_close != ']') bytes[close] = saved_close;
  return err;
}

base::Error SpanChecker::CheckListCopied(std::size_t open, std::size_t close) {
  copy_.Clear();
  copy_.Space(close + 1 - open);
  copy_.Append("[");
  copy_.Append(std::string_view(text_ + open + 1, close - open - 1));
  copy_.Append("]");
  return Check(
      {.data = copy_.data(), .size = copy_.size(), .readable = copy_.allocated(), .at = open});
}

base::Error SpanChecker::Check(const Span& span) {
  // Windows differ a little in size, and the parser would size its buffers anew for each one
  // larger than any before: fresh memory each time, which the kernel must clear and map again.
  // Room for a quarter more instead; memory that cannot be had fails the check as the parse would.
  Parsers& parsers = *parsers_;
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
  if (err == simdjson::NUMBER_ERROR) return CheckNumbers(span);
  return SyntaxError(simdjson::error_message(err), span.at);
}

base::Error SpanChecker::CheckNumbers(const Span& span) {
  od::document doc;
  od::value value;
  simdjson::error_code err = parsers_->od.iterate(span.data, span.size, span.readable).get(doc);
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

WindowChecks::WindowChecks(char* text, std::size_t readable, bool repaired)
    : text_(text), readable_(readable), repaired_(repaired) {}

WindowChecks::~WindowChecks() {
  stopped_ = true;
  windows_.Close();
  if (thread_.joinable()) thread_.join();
}

std::size_t WindowChecks::Found(std::size_t open, std::size_t close) {
  const Window window{.ordinal = found_++, .open = open, .close = close};
  if (window.ordinal == 0) {
    first_ = window;
    return window.ordinal;
  }
  const base::Context never_ends = base::Context::Background();
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { Run(); });
    (void)windows_.Send(never_ends, *std::exchange(first_, std::nullopt));
  }
  (void)windows_.Send(never_ends, window);
  return window.ordinal;
}

bool WindowChecks::HelpOnce(SpanChecker& checker) {
  std::optional<Window> window = windows_.TryReceive();
  if (!window) return false;
  Check(*window, checker, /*copied=*/true, caller_failure_);
  return true;
}

std::optional<WindowChecks::Failure> WindowChecks::Finish(SpanChecker& checker) {
  std::optional<Failure> failure = std::move(caller_failure_);
  if (first_) {
    if (base::Error err = checker.CheckList(first_->open, first_->close)) {
      failure = Failure{.ordinal = first_->ordinal, .err = err};  // the lowest ordinal there is
    }
    first_.reset();
  }
  windows_.Close();
  CheckAll(checker, /*copied=*/true, failure);
  if (thread_.joinable()) thread_.join();
  if (thread_failure_ && (!failure || thread_failure_->ordinal < failure->ordinal)) {
    failure = std::move(thread_failure_);
  }
  return failure;
}

void WindowChecks::CheckAll(SpanChecker& checker, bool copied, std::optional<Failure>& failure) {
  const base::Context never_ends = base::Context::Background();
  while (auto window = windows_.Receive(never_ends)) Check(*window, checker, copied, failure);
}

void WindowChecks::Check(const Window& window, SpanChecker& checker, bool copied,
                         std::optional<Failure>& failure) {
  if (stopped_ || window.ordinal > failed_ordinal_.load()) return;  // drained unread
  const base::Error err = copied ? checker.CheckListCopied(window.open, window.close)
                                 : checker.CheckList(window.open, window.close);
  if (!err) return;
  if (!failure || window.ordinal < failure->ordinal) {
    failure = Failure{.ordinal = window.ordinal, .err = err};
  }
  std::size_t lowest = failed_ordinal_.load();
  while (window.ordinal < lowest &&
         !failed_ordinal_.compare_exchange_weak(lowest, window.ordinal)) {
  }
}

void WindowChecks::Run() {
  SpanChecker checker(text_, readable_, repaired_);
  CheckAll(checker, /*copied=*/false, thread_failure_);
}

}  // namespace internal::file_json::plugin_service
