#pragma once

// Internal to the curl transport: reusable libcurl handles, and with them their connections.

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lib::httpclient {

// An easy handle and the multi handle that drives it. The multi handle keeps at most one idle
// connection: the one its last transfer left open, to `origin`.
class CurlHandle {
 public:
  CurlHandle();
  ~CurlHandle();
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;

  CURL* easy() const { return easy_; }
  CURLM* multi() const { return multi_; }

  std::string origin;  // scheme://host:port of the last transfer
  std::chrono::steady_clock::time_point idle_since;

 private:
  CURL* easy_;
  CURLM* multi_;
};

// Idle handles, most recently used last. Handing out one whose last transfer went to the same
// origin lets the next request reuse its connection.
class CurlHandlePool {
 public:
  CurlHandlePool(std::size_t max_idle, std::chrono::seconds idle_timeout)
      : max_idle_(max_idle), idle_timeout_(idle_timeout) {}

  // An idle handle, preferably one last used for `origin`, or a new one; reset to defaults.
  std::unique_ptr<CurlHandle> Take(std::string_view origin);
  // Keeps `handle` for reuse; the oldest and the expired idle ones are closed.
  void Put(std::unique_ptr<CurlHandle> handle);

 private:
  void DropExpired();  // with mu_ held

  const std::size_t max_idle_;
  const std::chrono::seconds idle_timeout_;
  std::mutex mu_;
  std::vector<std::unique_ptr<CurlHandle>> idle_;  // guarded by mu_
};

// "scheme://host:port" of an absolute URL, as far as connection reuse cares.
std::string_view OriginOf(std::string_view url);

}  // namespace lib::httpclient
