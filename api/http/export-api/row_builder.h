#pragma once

// The events of Boost.JSON's basic_parser turned into one row: the elements of the top-level
// array go straight into the row, containers inside it are built on a value stack. Numbers are
// converted from their text with std::from_chars, because the parser's own conversion is not
// always correctly rounded.

#include <boost/json/basic_parser.hpp>
#include <boost/json/value_stack.hpp>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace api::http::export_api {

// The values of one row as JSON values.
using Values = std::vector<boost::json::value>;

class RowBuilder {
 public:
  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;

  // No limits of their own: the decoder bounds the bytes of a value.
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  // The next value's elements go into `row`, their texts and containers into `storage`.
  void Start(Values& row, boost::json::storage_ptr storage) {
    row_ = &row;
    storage_ = std::move(storage);
    depth_ = 0;
  }
  // Why the builder stopped the parser; empty when it did not.
  const std::string& Failure() const { return failure_; }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_array_begin(error_code&) {
    if (depth_ == 1) stack_.reset(storage_);
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t n, error_code&) {
    if (--depth_ == 0) return true;
    stack_.push_array(n);
    return Closed();
  }
  bool on_object_begin(error_code& ec) {
    if (depth_ == 0) return NotAList(ec, "object");
    if (depth_ == 1) stack_.reset(storage_);
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t n, error_code&) {
    --depth_;
    stack_.push_object(n);
    return Closed();
  }

  // A string or a number that is not in a list fails once it is whole, as when it is read in
  // one piece: whether its text was split across reads must not decide which error it gives.
  bool on_string_part(string_view s, std::size_t, error_code&) {
    if (depth_ == 0) return true;
    if (depth_ == 1) {
      text_.append(s.data(), s.size());
    } else {
      stack_.push_chars(s);
    }
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code& ec) {
    if (depth_ == 0) return NotAList(ec, "string");
    if (depth_ > 1) {
      stack_.push_string(s);
    } else if (text_.empty()) {
      row_->emplace_back(s, storage_);
    } else {
      text_.append(s.data(), s.size());
      row_->emplace_back(string_view(text_), storage_);
      text_.clear();
    }
    return true;
  }
  // Keys only occur inside objects, which are always on the stack.
  bool on_key_part(string_view s, std::size_t, error_code&) {
    stack_.push_chars(s);
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    stack_.push_key(s);
    return true;
  }

  bool on_number_part(string_view s, error_code&) {
    if (depth_ > 0) number_.append(s.data(), s.size());
    return true;
  }
  // An integer the parser could hold is exact, and its conversion to double rounds correctly;
  // only "-0" needs its sign back.
  bool on_int64(std::int64_t i, string_view s, error_code& ec) {
    if (i == 0) return Number(s, 0, ec);
    return Integer(static_cast<double>(i), ec);
  }
  bool on_uint64(std::uint64_t u, string_view, error_code& ec) {
    return Integer(static_cast<double>(u), ec);
  }
  bool on_double(double approximate, string_view s, error_code& ec) {
    return Number(s, approximate, ec);
  }

  bool on_bool(bool b, error_code& ec) {
    if (depth_ == 0) return NotAList(ec, "boolean");
    if (depth_ == 1) {
      row_->emplace_back(b);
    } else {
      stack_.push_bool(b);
    }
    return true;
  }
  // A null row has no values.
  bool on_null(error_code&) {
    if (depth_ == 1) {
      row_->emplace_back(nullptr);
    } else if (depth_ > 1) {
      stack_.push_null();
    }
    return true;
  }

  // Comments are not allowed, so these are never called.
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  // A container inside the row is complete; a row element once it is back at the row's level.
  bool Closed() {
    if (depth_ == 1) row_->push_back(stack_.release());
    return true;
  }

  // `last` ends the number's text; earlier parts came through on_number_part.
  bool Number(string_view last, double approximate, error_code& ec) {
    if (depth_ == 0) return NotAList(ec, "number");
    std::string_view text(last.data(), last.size());
    if (!number_.empty()) {
      number_.append(text);
      text = number_;
    }
    double d = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), d).ec != std::errc()) {
      // Only a number beyond the range of doubles fails here (the parser checked the syntax).
      // Too large has no double; too small is zero, as the nearest double.
      if (std::fabs(approximate) > 1) return OutOfRange(ec, text);
      d = text.front() == '-' ? -0.0 : 0.0;
    }
    number_.clear();
    return Put(d);
  }
  bool Integer(double d, error_code& ec) {
    if (depth_ == 0) return NotAList(ec, "number");
    number_.clear();
    return Put(d);
  }
  bool Put(double d) {
    if (depth_ == 1) {
      row_->emplace_back(d);
    } else {
      stack_.push_double(d);
    }
    return true;
  }

  bool NotAList(error_code& ec, std::string_view kind);
  bool OutOfRange(error_code& ec, std::string_view number);

  Values* row_ = nullptr;
  boost::json::storage_ptr storage_;
  std::size_t depth_ = 0;  // containers open, the row's own array included
  boost::json::value_stack stack_;
  std::string text_;    // the parts of a row element's text split across reads
  std::string number_;  // the parts of a number's text split across reads
  std::string failure_;
};

}  // namespace api::http::export_api
