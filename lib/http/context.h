#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json_fields.h"
#include "lib/http/request.h"
#include "lib/http/response_writer.h"

namespace lib::http {

class Context;
using HandlerFunc = std::function<void(Context&)>;
using HandlersChain = std::vector<HandlerFunc>;

// A path parameter of the matched route (":id" or "*any").
struct Param {
  std::string key;
  std::string value;
};

// An error recorded for the request without being sent to the client; the request log shows
// them.
struct PrivateError {
  base::Error error;
  std::string meta;  // extra data, empty when none
};

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kPlainContentType = "text/plain; charset=utf-8";

// The state of one request while its handler chain runs: the request, the response writer, the
// route's parameters, a key/value store and the private errors. Handlers call Next() to run the
// rest of the chain inside their own code, and Abort() to stop it after they return.
class Context {
 public:
  Context(Request& request, ResponseWriter& writer, base::Context ctx);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  Request& Req() { return request_; }
  const Request& Req() const { return request_; }
  ResponseWriter& Writer() { return *writer_; }
  const ResponseWriter& Writer() const { return *writer_; }
  // Replaces the response writer for the rest of the chain (it must outlive the request).
  void SetWriter(ResponseWriter& writer) { writer_ = &writer; }

  // The request's context: ends when the client goes away, the request ends or the server stops.
  const base::Context& Ctx() const { return ctx_; }
  void SetCtx(base::Context ctx) { ctx_ = std::move(ctx); }

  // Chain control.
  void SetHandlers(const HandlersChain* handlers, std::string full_path, std::vector<Param> params);
  void Next();
  void Abort() { index_ = kAborted; }
  bool IsAborted() const { return index_ >= kAborted; }
  void AbortWithStatus(int status);

  // The matched route's pattern ("/api/v1/archive/:id/download"); empty when none matched.
  const std::string& FullPath() const { return full_path_; }
  // The value of a path parameter; empty when absent.
  std::string_view Param(std::string_view key) const;
  const std::vector<lib::http::Param>& Params() const { return params_; }

  // The per-request key/value store.
  void Set(std::string key, std::any value) { keys_[std::move(key)] = std::move(value); }
  const std::any* Get(std::string_view key) const;
  const std::map<std::string, std::any, std::less<>>& Keys() const { return keys_; }

  void AddError(base::Error error, std::string meta = {});
  const std::vector<PrivateError>& Errors() const { return errors_; }
  // "Error #01: <text>\n" per error (with "     Meta: <meta>\n" when it has meta data).
  std::string ErrorsText() const;

  // Answers. A failed write is recorded as a private error and aborts the chain.
  void Status(int status) { writer_->WriteHeader(status); }
  void Header(std::string_view name, std::string value);
  void Data(int status, std::string_view content_type, std::string_view body);
  void String(int status, std::string_view text) { Data(status, kPlainContentType, text); }
  void JSONText(int status, std::string_view json) { Data(status, kJsonContentType, json); }
  template <class T>
  void JSON(int status, const T& value) {
    JSONText(status, base::ToJson(value));
  }

  // Calls `step` and flushes after each call while it returns true and the client is there.
  // Returns true when the client went away first.
  bool Stream(const std::function<bool(ResponseWriter&)>& step);

  // The client's address without the port.
  std::string ClientIP() const;

 private:
  static constexpr std::size_t kAborted = static_cast<std::size_t>(-1) / 2;

  Request& request_;
  ResponseWriter* writer_;
  base::Context ctx_;
  const HandlersChain* handlers_ = nullptr;
  std::size_t index_ = static_cast<std::size_t>(-1);
  std::string full_path_;
  std::vector<lib::http::Param> params_;
  std::map<std::string, std::any, std::less<>> keys_;
  std::vector<PrivateError> errors_;
};

}  // namespace lib::http
