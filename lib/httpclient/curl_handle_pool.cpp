/*
 * Keeps libcurl handles between transfers so that a connection left open can serve a later request
 * to the same origin. Take removes a handle from the idle list and Put appends it, so the list
 * runs from oldest to newest and a handle in use is absent from it. Both first drop handles past
 * the idle timeout, with the mutex held.
 */
#include "lib/httpclient/curl_handle_pool.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace lib::httpclient {
namespace {

void InitCurlOnce() {
  static std::once_flag once;
  // Threads that arrive together wait here until the global setup has run.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlHandle::CurlHandle() {
  InitCurlOnce();
  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
  if (easy_ == nullptr || multi_ == nullptr) {
    // The destructor does not run when a constructor throws, so whichever handle was made is
    // released here.
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    throw std::bad_alloc();
  }
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 1L);
}

CurlHandle::~CurlHandle() {
  curl_multi_cleanup(multi_);  // closes the kept connection
  curl_easy_cleanup(easy_);
}

std::unique_ptr<CurlHandle> CurlHandlePool::Take(std::string_view origin) {
  std::unique_ptr<CurlHandle> handle;
  {
    std::lock_guard lock(mu_);
    DropExpired();
    if (!idle_.empty()) {
      auto same = std::find_if(idle_.rbegin(), idle_.rend(),
                               [&](const auto& h) { return h->origin == origin; });
      // same.base() points one past the match, hence std::prev; without a match the newest handle
      // is taken.
      auto chosen = same != idle_.rend() ? std::prev(same.base()) : std::prev(idle_.end());
      handle = std::move(*chosen);
      idle_.erase(chosen);
    }
  }
  if (!handle) return std::make_unique<CurlHandle>();
  curl_easy_reset(handle->easy());  // keeps the multi's connection
  return handle;
}

void CurlHandlePool::Put(std::unique_ptr<CurlHandle> handle) {
  handle->idle_since = std::chrono::steady_clock::now();
  std::unique_ptr<CurlHandle> dropped;  // closed outside the lock
  std::lock_guard lock(mu_);
  DropExpired();
  idle_.push_back(std::move(handle));
  if (idle_.size() > max_idle_) {
    dropped = std::move(idle_.front());
    idle_.erase(idle_.begin());
  }
}

void CurlHandlePool::DropExpired() {
  const auto cutoff = std::chrono::steady_clock::now() - idle_timeout_;
  std::erase_if(idle_, [&](const auto& h) { return h->idle_since < cutoff; });
}

std::string_view OriginOf(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return url;
  return url.substr(0, url.find_first_of("/?#", scheme_end + 3));
}

}  // namespace lib::httpclient
