/*
 * Turns an exception thrown further down the handler chain into text, and that text decides
 * whether the request is dropped or reported and answered. The returned handler covers only what
 * runs inside its own Next call, so it has to stand ahead of the handlers it guards.
 */
#include "lib/http/recovery.h"

#include <fmt/format.h>

#include <ctime>
#include <exception>

#include "base/ascii.h"

namespace lib::http {
namespace {

std::string FailureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

bool IsBrokenConnection(std::string_view failure) {
  // Lower-cased first, so the system's "Broken pipe" matches too.
  const std::string text = base::ToLowerAscii(failure);
  return text.find("broken pipe") != std::string::npos ||
         text.find("connection reset by peer") != std::string::npos;
}

std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  return std::string(buffer, std::strftime(buffer, sizeof buffer, "%Y/%m/%d - %H:%M:%S", &local));
}

}  // namespace

HandlerFunc CustomRecoveryWithWriter(ReportSink sink, RecoveryFunc handle) {
  return [sink = std::move(sink), handle = std::move(handle)](Context& c) {
    std::exception_ptr failure;
    try {
      c.Next();
      return;
    } catch (...) {
      // Keeps the exception alive past the catch block; whatever sink or handle throws later is
      // not caught here.
      failure = std::current_exception();
    }
    const std::string text = FailureText(failure);
    if (IsBrokenConnection(text)) {
      c.AddError(base::Error::New(text));
      c.Abort();
      return;
    }
    if (sink) {
      sink(fmt::format("[Recovery] {} panic recovered:\n{} {}\n{}\n", Now(), c.Req().method,
                       c.Req().target, text));
    }
    handle(c, text);
  };
}

}  // namespace lib::http
