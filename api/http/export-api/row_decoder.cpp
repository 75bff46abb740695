#include "api/http/export-api/row_decoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <cstring>

#include "api/http/export-api/row_builder.h"
#include "base/json_escape.h"
#include "tools/server-errors/server_errors.h"

namespace api::http::export_api {
namespace {

namespace json = ::boost::json;

// Large enough that most rows come whole from one read, small enough to stay in cache.
constexpr std::size_t kReadSize = 64 * 1024;

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

json::parse_options Options(const RowLimits& limits) {
  json::parse_options options;
  options.max_depth = limits.max_depth;
  options.allow_invalid_utf8 = true;  // the document writer turns such bytes into U+FFFD
  return options;
}

}  // namespace

class RowDecoder::Impl {
 public:
  Impl(lib::http::Request& body, RowLimits limits)
      : body_(body),
        limits_(limits),
        parser_(Options(limits)),
        buffer_(std::make_unique_for_overwrite<char[]>(kReadSize)) {}

  [[nodiscard]] base::Result<bool> Next(const base::Context& ctx,
                                        internal::plugin_use_case::Row& row,
                                        boost::json::storage_ptr storage);
  std::size_t LastValueBytes() const { return last_value_bytes_; }

 private:
  // Reads more of the body into the drained buffer, after the bytes held back for the rest of
  // their escape; at the end of the body sets `eof_`.
  base::Error Fill(const base::Context& ctx);
  base::Error Failed(std::string_view why) const {
    return base::Error::New(fmt::format("value {} of the body: {}", values_, why));
  }

  lib::http::Request& body_;
  const RowLimits limits_;
  json::basic_parser<RowBuilder> parser_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;  // unparsed bytes are buffer_[begin_, ready_)
  std::size_t ready_ = 0;  // the bytes up to end_ wait for the rest of an escape
  std::size_t end_ = 0;
  bool eof_ = false;
  std::size_t values_ = 0;  // values begun, for error texts
  std::size_t last_value_bytes_ = 0;
  std::size_t width_ = 0;  // elements of the previous value: the likely size of the next
};

base::Error RowDecoder::Impl::Fill(const base::Context& ctx) {
  if (ctx.Done()) return ctx.Err();
  const std::size_t held = end_ - ready_;
  std::memmove(buffer_.get(), buffer_.get() + ready_, held);
  auto n = body_.ReadBody(buffer_.get() + held, kReadSize - held);
  if (!n) return base::Wrap(n.error(), "read request body");
  begin_ = 0;
  end_ = held + *n;
  eof_ = *n == 0;
  // The parser refuses an escaped surrogate without its pair, which the platform reads as U+FFFD.
  ready_ = base::ReplaceLoneSurrogateEscapes(buffer_.get(), end_, eof_);
  return {};
}

base::Result<bool> RowDecoder::Impl::Next(const base::Context& ctx,
                                          internal::plugin_use_case::Row& row,
                                          boost::json::storage_ptr storage) {
  for (;;) {
    while (begin_ < ready_ && IsJsonSpace(buffer_[begin_])) ++begin_;
    if (begin_ < ready_) break;
    if (eof_) return false;
    if (base::Error err = Fill(ctx)) return base::Fail(err);
  }
  ++values_;
  row.clear();
  row.reserve(width_);
  parser_.handler().Start(row, std::move(storage));
  std::size_t taken = 0;
  while (!parser_.done()) {
    if (begin_ == ready_ && !eof_) {
      if (base::Error err = Fill(ctx)) return base::Fail(err);
      continue;
    }
    if (taken == limits_.max_value_bytes) {
      // Its size is what is wrong with it, not its JSON: a status of its own.
      return base::Fail(base::Error::Of(tools::server_errors::ServiceError{
          .Type = tools::server_errors::kPayloadTooLarge,
          .Title = "Payload too large",
          .Message =
              fmt::format("a row of the stream takes more than {} bytes", limits_.max_value_bytes),
          .HttpCode = 413,
          .SourceError = Failed(fmt::format("longer than {} bytes", limits_.max_value_bytes))}));
    }
    // Never more than the value may still take, so that the limit holds to the byte. At the end
    // of the body `more` is false, which completes the value or fails.
    const std::size_t size = std::min(ready_ - begin_, limits_.max_value_bytes - taken);
    json::error_code ec;
    const std::size_t n = parser_.write_some(!eof_, buffer_.get() + begin_, size, ec);
    begin_ += n;
    taken += n;
    if (ec == json::error::too_deep) {
      return base::Fail(Failed(fmt::format("nested deeper than {} levels", limits_.max_depth)));
    }
    if (ec) {
      const std::string& why = parser_.handler().Failure();
      return base::Fail(Failed(why.empty() ? ec.message() : why));
    }
  }
  parser_.reset();
  width_ = row.size();
  last_value_bytes_ = taken;
  return true;
}

RowDecoder::RowDecoder(lib::http::Request& body, RowLimits limits)
    : impl_(std::make_unique<Impl>(body, limits)) {}

RowDecoder::~RowDecoder() = default;

base::Result<bool> RowDecoder::Next(const base::Context& ctx, internal::plugin_use_case::Row& row,
                                    boost::json::storage_ptr storage) {
  return impl_->Next(ctx, row, std::move(storage));
}

std::size_t RowDecoder::LastValueBytes() const { return impl_->LastValueBytes(); }

}  // namespace api::http::export_api
