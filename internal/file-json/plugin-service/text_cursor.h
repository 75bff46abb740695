#pragma once

// The walk's questions about an arriving text, each answered once the bytes it needs are there:
// `co_await cursor.ValueEnd(at)` goes on at once where the text that has arrived tells the answer,
// and otherwise suspends the walk until enough more has arrived (or the text is complete). An
// answer is final once the last byte it had to look at is not the last byte that has arrived: a
// number, say, may go on in the next byte.

#include <coroutine>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/task.h"
#include "internal/file-json/plugin-service/arriving_text.h"
#include "internal/file-json/plugin-service/json_text.h"

namespace internal::file_json::plugin_service {

// What a question found in the text so far, and the position of the last byte it looked at.
template <class T>
struct Reading {
  T answer;
  std::size_t looked_at;
};

// Awaited, asks `Question` of the text until its answer is final, and gives the answer.
template <class Question>
class [[nodiscard]] FinalAnswer {
 public:
  using Answer = decltype(std::declval<Question>()(std::string_view()).answer);

  // `abandoned` is set where the download was abandoned meanwhile: the answer then stands as the
  // bytes that had arrived tell it.
  FinalAnswer(ArrivingText& text, bool& abandoned, Question question)
      : text_(text), abandoned_(abandoned), question_(question) {}

  bool await_ready() { return AskNow(); }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> walk) {
    waiting_.emplace(AskAsItArrives());
    return waiting_->await_suspend(walk);
  }
  Answer await_resume() { return std::move(reading_->answer); }

 private:
  // Asks of the text that has arrived: whether the answer is final. Inline: it is the fast way.
  [[gnu::always_inline]] bool AskNow() {
    const std::string_view view = text_.View();
    reading_.emplace(question_(view));
    return reading_->looked_at < view.size() || text_.Complete() || abandoned_;
  }
  // The slow way, only where bytes are missing: a coroutine of its own that waits for them.
  base::Task<bool> AskAsItArrives();

  ArrivingText& text_;
  bool& abandoned_;
  const Question question_;
  std::optional<Reading<Answer>> reading_;
  std::optional<base::Task<bool>> waiting_;
};

class TextCursor {
 public:
  explicit TextCursor(ArrivingText& text) : text_(text) {}

  // What has arrived so far; it grows at each co_await.
  std::string_view View() const { return text_.View(); }
  // The download was abandoned: the text was taken to end with what had arrived, and answers
  // about it are of no use.
  bool Abandoned() const { return abandoned_; }

  // The first position at or after `from` that is not whitespace, or the text's size.
  struct WhitespaceEnd {
    std::size_t from;
    Reading<std::size_t> operator()(std::string_view text) const {
      const std::size_t end = plugin_service::SkipWhitespace(text, from);
      return {end, end};
    }
  };
  FinalAnswer<WhitespaceEnd> SkipWhitespace(std::size_t from) {
    return {text_, abandoned_, {from}};
  }

  // The byte at `from`, or nullopt at the end of the text.
  struct ByteAt {
    std::size_t from;
    Reading<std::optional<char>> operator()(std::string_view text) const {
      if (from >= text.size()) return {std::nullopt, text.size()};
      return {text[from], from};
    }
  };
  FinalAnswer<ByteAt> At(std::size_t from) { return {text_, abandoned_, {from}}; }

  // The position just after the value that starts at `from`, as ValueEnd tells it.
  struct EndOfValue {
    std::size_t from;
    Reading<base::Result<std::size_t>> operator()(std::string_view text) const;
  };
  FinalAnswer<EndOfValue> ValueEnd(std::size_t from) { return {text_, abandoned_, {from}}; }

  // An item of a list, from its first byte `from`: where it ends (as ValueEnd tells it; 0 where
  // ValueEnd fails, which asked again tells why), the ',' or ']' after it (the text's size where
  // it ends first), and, after a ',', the first byte of the next item. One question for all
  // three, of plain numbers: a list of many small items asks it once per item.
  struct ListItem {
    struct Bounds {
      std::size_t end;
      std::size_t delimiter;
      std::size_t next;
    };
    std::size_t from;
    [[gnu::always_inline]] Reading<Bounds> operator()(std::string_view text) const {
      const base::Result<std::size_t> end = plugin_service::ValueEnd(text, from);
      if (!end) return {{0, text.size(), text.size()}, text.size()};
      const std::size_t delimiter = plugin_service::SkipWhitespace(text, *end);
      if (delimiter == text.size() || text[delimiter] != ',') {
        return {{*end, delimiter, delimiter}, delimiter};
      }
      const std::size_t next = plugin_service::SkipWhitespace(text, delimiter + 1);
      return {{*end, delimiter, next}, next};
    }
  };
  FinalAnswer<ListItem> Item(std::size_t from) { return {text_, abandoned_, {from}}; }

  // The position just after the string whose quote is at `from`, as StringEnd tells it.
  struct EndOfString {
    std::size_t from;
    Reading<base::Result<std::size_t>> operator()(std::string_view text) const;
  };
  FinalAnswer<EndOfString> StringEnd(std::size_t from) { return {text_, abandoned_, {from}}; }

  // The size of the whole text, once it has arrived.
  struct WholeSize {
    std::size_t from;
    Reading<std::size_t> operator()(std::string_view text) const {
      return {text.size(), text.size()};
    }
  };
  FinalAnswer<WholeSize> Size() { return {text_, abandoned_, {0}}; }

 private:
  ArrivingText& text_;
  bool abandoned_ = false;
};

template <class Question>
base::Task<bool> FinalAnswer<Question>::AskAsItArrives() {
  for (;;) {
    if (base::Error err = co_await text_.More(question_.from)) {
      abandoned_ = true;
      co_return false;
    }
    if (AskNow()) co_return true;
  }
}

}  // namespace internal::file_json::plugin_service
