/*
 * Runs a request's handler chain and gives handlers their means of answering. Next and Abort share
 * index_, so a nested Next advances the loops outside it as well. Answers go through writer_, and
 * write or flush failures end up in errors_ for ErrorsText.
 */
#include "lib/http/context.h"

#include <fmt/format.h>

namespace lib::http {

Context::Context(Request& request, ResponseWriter& writer, base::Context ctx)
    : request_(request), writer_(&writer), ctx_(std::move(ctx)) {}

void Context::SetHandlers(const HandlersChain* handlers, std::string full_path,
                          std::vector<lib::http::Param> params) {
  handlers_ = handlers;
  full_path_ = std::move(full_path);
  params_ = std::move(params);
  // The largest value wraps to 0 on the first increment in Next. The chain is kept by pointer and
  // must outlive its run.
  index_ = static_cast<std::size_t>(-1);
}

void Context::Next() {
  if (handlers_ == nullptr) return;
  // If the first of three handlers calls Next, the inner loop leaves index_ at 3 and the outer one
  // stops at 4. Abort sets index_ far beyond any chain's size, which ends the loops the same way.
  for (++index_; index_ < handlers_->size(); ++index_) {
    const HandlerFunc& handler = (*handlers_)[index_];
    if (handler) handler(*this);
  }
}

void Context::AbortWithStatus(int status) {
  // The status must come first: ConnectionWriter ignores it once WriteHeaderNow has run.
  Status(status);
  writer_->WriteHeaderNow();
  Abort();
}

std::string_view Context::Param(std::string_view key) const {
  for (const auto& param : params_) {
    if (param.key == key) return param.value;
  }
  return {};
}

const std::any* Context::Get(std::string_view key) const {
  const auto it = keys_.find(key);
  return it == keys_.end() ? nullptr : &it->second;
}

void Context::AddError(base::Error error, std::string meta) {
  errors_.push_back({std::move(error), std::move(meta)});
}

std::string Context::ErrorsText() const {
  std::string out;
  for (std::size_t i = 0; i < errors_.size(); ++i) {
    out += fmt::format("Error #{:02}: {}\n", i + 1, errors_[i].error.Text());
    if (!errors_[i].meta.empty()) out += fmt::format("     Meta: {}\n", errors_[i].meta);
  }
  return out;
}

void Context::Header(std::string_view name, std::string value) {
  if (value.empty()) {
    writer_->Header().Del(name);
  } else {
    writer_->Header().Set(name, std::move(value));
  }
}

void Context::Data(int status, std::string_view content_type, std::string_view body) {
  writer_->WriteHeader(status);
  writer_->Header().Set("Content-Type", std::string(content_type));
  auto written = writer_->Write(body);
  if (!written) {
    AddError(written.error());
    Abort();
  }
}

bool Context::Stream(const std::function<bool(ResponseWriter&)>& step) {
  for (;;) {
    if (ctx_.Done()) return true;
    const bool keep_open = step(*writer_);
    // The flush also follows the last step, so its data leaves before the result is returned.
    if (base::Error err = writer_->Flush()) {
      AddError(err);
      return true;
    }
    if (!keep_open) return false;
  }
}

std::string Context::ClientIP() const {
  const std::string& addr = request_.remote_addr;
  // The last colon is the port's, as IPv6 has its own: "[::1]:8080" becomes "[::1]", then "::1".
  const std::size_t colon = addr.rfind(':');
  std::string host = colon == std::string::npos ? addr : addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return host;
}

}  // namespace lib::http
