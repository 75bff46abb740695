#include "internal/di/formatter.h"

#include <fmt/format.h>

#include "base/duration.h"

namespace internal::di {

std::string formatter(const tools::remote::LogParams& params) {
  std::string line =
      fmt::format("client request | Duration={} | Status={} | Method={} | URL={}",
                  base::FormatDuration(params.Duration), params.Status, params.Method, params.URL);
  if (!params.Response.empty()) line += " | ResponseBody=" + params.Response;
  if (!params.RemoteAddr.empty()) line += " | RemoteAddr=" + params.RemoteAddr;
  return line;
}

std::vector<std::string> HeartbeatPaths() {
  std::vector<std::string> paths;
  for (const char* service :
       {"file-json", "file-csv", "file-xml", "file-xls", "postgres", "mysql", "mssql", "oracle",
        "clickhouse", "vertica", "bigquery", "mongo", "ydb", "quon"}) {
    paths.push_back(std::string("/api/module/v1/discovery/") + service);
  }
  return paths;
}

}  // namespace internal::di
