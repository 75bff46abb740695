#include "api/http/export-api/row_decoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <cstring>

#include "api/http/export-api/row_encoder.h"
#include "base/json_escape.h"
#include "base/json_writer.h"
#include "tools/server-errors/server_errors.h"

namespace api::http::export_api {
namespace {

namespace json = ::boost::json;

// Room for several reads of the connection (64 KiB each) and for a row cut by the end of one:
// rows longer than this are read by the value path alone, which needs no row whole.
constexpr std::size_t kBufferSize = 256 * 1024;

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

json::parse_options Options(const RowLimits& limits) {
  json::parse_options options;
  options.max_depth = limits.max_depth;
  options.allow_invalid_utf8 = true;  // the writer of texts turns such bytes into U+FFFD
  return options;
}

}  // namespace

class RowDecoder::Impl {
 public:
  Impl(base::Reader& body, RowLimits limits)
      : body_(body),
        limits_(limits),
        parser_(Options(limits)),
        encoder_(limits.max_depth),
        buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

  [[nodiscard]] base::Result<bool> NextValues(const base::Context& ctx, Values& values);
  [[nodiscard]] base::Result<bool> NextRow(const base::Context& ctx,
                                           internal::plugin_use_case::Row& row);
  bool Drained() {
    while (begin_ < ready_ && IsJsonSpace(buffer_[begin_])) ++begin_;
    return begin_ == end_;
  }
  void Passed(std::size_t values) { values_ += values; }

 private:
  // Moves to the first byte of the next value, reading as needed; false at the end of the body.
  [[nodiscard]] base::Result<bool> Begin(const base::Context& ctx);
  // Encodes the value at begin_ from its text, reading more of the body while it is cut short.
  // False when it is left to the value path.
  [[nodiscard]] base::Result<bool> Encode(const base::Context& ctx,
                                          internal::plugin_use_case::Row& row);
  // Parses the value at begin_ into `values`.
  base::Error Parse(const base::Context& ctx, Values& values);
  // Reads more of the body behind the unparsed bytes, which move to the front of the buffer; at
  // the end of the body sets `eof_`. There must be room.
  base::Error Fill(const base::Context& ctx);
  base::Error Failed(std::string_view why) const {
    return base::Error::New(fmt::format("value {} of the body: {}", values_, why));
  }

  base::Reader& body_;
  const RowLimits limits_;
  json::basic_parser<RowBuilder> parser_;
  RowEncoder encoder_;
  Values fallback_;  // a row's values on the value path
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;  // unparsed bytes are buffer_[begin_, ready_)
  std::size_t ready_ = 0;  // the bytes up to end_ wait for the rest of an escape
  std::size_t end_ = 0;
  bool eof_ = false;
  std::size_t values_ = 0;  // values begun, for error texts
  std::size_t width_ = 0;   // elements of the previous value: the likely size of the next
};

base::Error RowDecoder::Impl::Fill(const base::Context& ctx) {
  if (ctx.Done()) return ctx.Err();
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    ready_ -= begin_;
    end_ -= begin_;
    begin_ = 0;
  }
  auto n = body_.Read(buffer_.get() + end_, kBufferSize - end_);
  if (!n) return base::Wrap(n.error(), "read request body");
  end_ += *n;
  eof_ = *n == 0;
  // The parser refuses an escaped surrogate without its pair, which the platform reads as U+FFFD.
  ready_ += base::ReplaceLoneSurrogateEscapes(buffer_.get() + ready_, end_ - ready_, eof_);
  return {};
}

base::Result<bool> RowDecoder::Impl::Begin(const base::Context& ctx) {
  for (;;) {
    while (begin_ < ready_ && IsJsonSpace(buffer_[begin_])) ++begin_;
    if (begin_ < ready_) break;
    if (eof_) return false;
    if (base::Error err = Fill(ctx)) return base::Fail(err);
  }
  ++values_;
  return true;
}

base::Result<bool> RowDecoder::Impl::Encode(const base::Context& ctx,
                                            internal::plugin_use_case::Row& row) {
  for (;;) {
    const std::size_t ready = ready_ - begin_;
    // Never more than the value may take: a longer one is the value path's to refuse.
    const std::size_t seen = std::min(ready, limits_.max_value_bytes);
    const EncodedRow encoded =
        encoder_.Encode(std::string_view(buffer_.get() + begin_, seen), eof_ && seen == ready, row);
    if (encoded.outcome == RowEncoding::kEncoded) {
      begin_ += encoded.length;
      return true;
    }
    if (encoded.outcome == RowEncoding::kDeclined || seen < ready) return false;
    // Cut short: look again once the text has doubled (or the body ended), so that a row that
    // comes in small reads is not read anew after each of them.
    const std::size_t wanted = std::min(2 * ready, kBufferSize);
    do {
      if (end_ == kBufferSize && begin_ == 0) return false;  // longer than the buffer
      if (base::Error err = Fill(ctx)) return base::Fail(err);
    } while (!eof_ && ready_ - begin_ < wanted);
  }
}

base::Error RowDecoder::Impl::Parse(const base::Context& ctx, Values& values) {
  values.clear();
  values.reserve(width_);
  parser_.handler().Start(values, {});
  std::size_t taken = 0;
  while (!parser_.done()) {
    if (begin_ == ready_ && !eof_) {
      if (base::Error err = Fill(ctx)) return err;
      continue;
    }
    if (taken == limits_.max_value_bytes) {
      // Its size is what is wrong with it, not its JSON: a status of its own.
      return base::Error::Of(tools::server_errors::ServiceError{
          .Type = tools::server_errors::kPayloadTooLarge,
          .Title = "Payload too large",
          .Message =
              fmt::format("a row of the stream takes more than {} bytes", limits_.max_value_bytes),
          .HttpCode = 413,
          .SourceError = Failed(fmt::format("longer than {} bytes", limits_.max_value_bytes))});
    }
    // Never more than the value may still take, so that the limit holds to the byte. At the end
    // of the body `more` is false, which completes the value or fails.
    const std::size_t size = std::min(ready_ - begin_, limits_.max_value_bytes - taken);
    const bool more = !eof_ || size < ready_ - begin_;
    json::error_code ec;
    const std::size_t n = parser_.write_some(more, buffer_.get() + begin_, size, ec);
    begin_ += n;
    taken += n;
    if (ec == json::error::too_deep) {
      return Failed(fmt::format("nested deeper than {} levels", limits_.max_depth));
    }
    if (ec) {
      const std::string& why = parser_.handler().Failure();
      return Failed(why.empty() ? ec.message() : why);
    }
  }
  parser_.reset();
  width_ = values.size();
  return {};
}

base::Result<bool> RowDecoder::Impl::NextValues(const base::Context& ctx, Values& values) {
  auto begun = Begin(ctx);
  if (!begun || !*begun) return begun;
  if (base::Error err = Parse(ctx, values)) return base::Fail(err);
  return true;
}

base::Result<bool> RowDecoder::Impl::NextRow(const base::Context& ctx,
                                             internal::plugin_use_case::Row& row) {
  auto begun = Begin(ctx);
  if (!begun || !*begun) return begun;
  auto encoded = Encode(ctx, row);
  if (!encoded) return base::Fail(encoded.error());
  if (*encoded) return true;
  if (base::Error err = Parse(ctx, fallback_)) return base::Fail(err);
  row.clear();
  for (const boost::json::value& value : fallback_) {
    base::AppendJsonValue(row.Out(), value);
    row.EndValue();
  }
  fallback_.clear();
  return true;
}

RowDecoder::RowDecoder(base::Reader& body, RowLimits limits)
    : impl_(std::make_unique<Impl>(body, limits)) {}

RowDecoder::~RowDecoder() = default;

base::Result<bool> RowDecoder::NextValues(const base::Context& ctx, Values& values) {
  return impl_->NextValues(ctx, values);
}

base::Result<bool> RowDecoder::NextRow(const base::Context& ctx,
                                       internal::plugin_use_case::Row& row) {
  return impl_->NextRow(ctx, row);
}

bool RowDecoder::Drained() { return impl_->Drained(); }

void RowDecoder::Passed(std::size_t values) { impl_->Passed(values); }

}  // namespace api::http::export_api
