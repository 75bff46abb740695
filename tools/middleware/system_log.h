#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "lib/http/context.h"
#include "lib/log/level_logger.h"

namespace tools::middleware {

// What the request log needs of a logger.
class Logger : public lib::log::LevelLogger {
 public:
  using LevelLogger::ErrorlnWithCtx;
  using LevelLogger::InfolnWithCtx;
};

// The process-wide system logger as the request log's logger (each line goes through the logger
// current at that moment).
std::shared_ptr<Logger> SystemLogger();

// What the line formatter is given about one handled request.
struct LogParams {
  const lib::http::Request* Request = nullptr;
  std::chrono::system_clock::time_point TimeStamp;  // when the rest of the chain returned
  int StatusCode = 0;
  std::chrono::nanoseconds Latency{0};
  std::string ClientIP;
  std::string Method;
  std::string Path;          // with "?" and the raw query when there is one
  std::string ErrorMessage;  // the request's private errors, rendered; empty when none
  std::int64_t BodySize = 0;
  const std::map<std::string, std::any, std::less<>>* Keys = nullptr;
  std::string ResponseBody;  // only with the response-body setting; its first bytes when cut
  std::size_t ResponseBodyBytes = 0;  // the whole body's size, ResponseBody's or more
};

using LogFormatter = std::function<std::string(const LogParams&)>;

struct SystemLogConfig {
  std::shared_ptr<Logger> logger;
  LogFormatter formatter;
  std::vector<std::string> skip_paths;  // compared with the path without its query
  bool with_response = false;
  // The most bytes of a response body the copy keeps (a streamed answer can be of any size).
  std::size_t max_response_copy = 1 << 20;
};

// One line per handled request, at error level when the request has private errors and at info
// level otherwise, with the request's context. Requests to the skip paths are not logged.
lib::http::HandlerFunc SystemLog(SystemLogConfig config);

}  // namespace tools::middleware
