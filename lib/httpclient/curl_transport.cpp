#include "lib/httpclient/curl_transport.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "base/io.h"
#include "lib/httpclient/curl_handle_pool.h"

namespace lib::httpclient {
namespace {

constexpr long kReceiveBuffer = 256 * 1024;
constexpr int kPollMillis = 1000;  // an ending context wakes the poll at once anyway

// "GET" -> "Get", as outbound errors name the operation.
std::string OperationName(std::string_view method) {
  std::string name = base::ToLowerAscii(method);
  if (!name.empty()) name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

// One exchange on one handle, from sending the request to the end of the response body. All
// calls come from one thread at a time; libcurl's callbacks run inside them.
class Transfer {
 public:
  Transfer(std::shared_ptr<CurlHandlePool> pool, std::unique_ptr<CurlHandle> handle,
           const CurlTransportOptions& options, Request& request)
      : pool_(std::move(pool)),
        handle_(std::move(handle)),
        ctx_(request.ctx),
        operation_(fmt::format("{} \"{}\"", OperationName(request.method), request.url)),
        upload_(request.body) {
    Configure(options, request);
  }
  // libcurl holds pointers to this object and to its error buffer, so a Transfer must stay at one
  // address; RoundTrip keeps it behind a unique_ptr and moves just that.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() { (void)Close(); }

  // Sends the request and waits for the response header.
  [[nodiscard]] base::Result<Response> Start() {
    if (ctx_.Done()) return base::Fail(Failure(ctx_.Err()));
    wake_ = ctx_.OnDone([multi = handle_->multi()] { curl_multi_wakeup(multi); });
    if (curl_multi_add_handle(handle_->multi(), handle_->easy()) != CURLM_OK) {
      return base::Fail(base::Error::New(operation_ + ": cannot start the transfer"));
    }
    attached_ = true;
    if (base::Error err = Drive([this] { return header_done_; })) return base::Fail(err);
    if (!header_done_) {
      base::Error err = DoneError();
      return base::Fail(err ? err
                            : Failure(base::Error::New("the answer ended before its header")));
    }
    Response response;
    response.status_code = status_code_;
    response.status = std::move(status_);
    response.headers = std::move(headers_);
    curl_off_t length = -1;
    curl_easy_getinfo(handle_->easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    response.content_length = length;
    return response;
  }

  [[nodiscard]] base::Result<std::size_t> Read(char* buffer, std::size_t size) {
    if (size == 0) return 0;
    if (overflow_at_ < overflow_.size()) {
      const std::size_t n = std::min(size, overflow_.size() - overflow_at_);
      std::memcpy(buffer, overflow_.data() + overflow_at_, n);
      overflow_at_ += n;
      return n;
    }
    overflow_.clear();
    overflow_at_ = 0;
    if (done_) {
      if (base::Error err = DoneError()) return base::Fail(err);
      return 0;
    }
    target_ = buffer;
    target_size_ = size;
    delivered_ = 0;
    if (paused_) {
      paused_ = false;
      curl_easy_pause(handle_->easy(), CURLPAUSE_CONT);  // may deliver at once
    }
    base::Error err = Drive([this] { return delivered_ > 0; });
    const std::size_t delivered = delivered_;
    target_ = nullptr;
    if (delivered > 0) return delivered;
    if (err) return base::Fail(err);
    if (base::Error done_err = DoneError()) return base::Fail(done_err);
    return 0;
  }

  // Detaches the handle: a finished transfer leaves its connection to the next one, an unfinished
  // one closes it. The handle goes back to the pool either way.
  base::Error Close() {
    // A later call, such as the destructor's after an explicit Close, finds handle_ moved away and
    // does nothing.
    if (!handle_) return {};
    // The order matters: the wake-up holds the raw multi handle and the attached easy handle uses
    // header_list_, so both are let go before the list is freed and the pool can pass the handle
    // on.
    wake_.Reset();
    if (attached_) curl_multi_remove_handle(handle_->multi(), handle_->easy());
    curl_slist_free_all(header_list_);
    header_list_ = nullptr;
    pool_->Put(std::move(handle_));
    return {};
  }

 private:
  void Configure(const CurlTransportOptions& options, Request& request) {
    CURL* easy = handle_->easy();
    handle_->origin = std::string(OriginOf(request.url));
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(options.idle_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_EXPECT_100_TIMEOUT_MS,
                     static_cast<long>(options.expect_continue_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);

    const std::string& method = request.method;
    if (!upload_ && (method == "POST" || method == "PUT" || method == "PATCH")) {
      upload_ = std::make_shared<base::StringReader>();  // empty: "Content-Length: 0"
      request.content_length = 0;
    }
    if (upload_) {
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Transfer::OnRead);
      curl_easy_setopt(easy, CURLOPT_READDATA, this);
      curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE,
                       static_cast<curl_off_t>(request.content_length));
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    for (const auto& [name, value] : request.headers) {
      // "Name;" is how libcurl sends a header whose value is empty.
      const std::string line =
          value.empty() ? name + ";" : std::string(name).append(": ").append(value);
      header_list_ = curl_slist_append(header_list_, line.c_str());
    }
    // libcurl's own defaults that the caller did not ask for.
    for (const char* name : {"Accept", "Expect"}) {
      if (!request.headers.Has(name)) {
        header_list_ = curl_slist_append(header_list_, (std::string(name) + ":").c_str());
      }
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list_);
  }

  // Runs the transfer until `ready()`, the end of the transfer or the end of the context.
  template <class Ready>
  base::Error Drive(Ready ready) {
    // Each round moves data, collects the outcome and then tests the conditions, so data or a
    // header that is ready wins over a context that has ended.
    for (;;) {
      int running = 0;
      if (CURLMcode code = curl_multi_perform(handle_->multi(), &running); code != CURLM_OK) {
        return Failure(base::Error::New(curl_multi_strerror(code)));
      }
      int queued = 0;
      // The return code above concerns the multi handle; how the transfer itself ended is learned
      // from this queue.
      while (CURLMsg* message = curl_multi_info_read(handle_->multi(), &queued)) {
        if (message->msg == CURLMSG_DONE) {
          done_ = true;
          result_ = message->data.result;
        }
      }
      if (ready() || done_) return {};
      if (ctx_.Done()) return Abort();
      curl_multi_poll(handle_->multi(), nullptr, 0, kPollMillis, nullptr);
      // Tested again after the sleep, so that a wake-up by the context does not lead to another
      // round of transfer work.
      if (ctx_.Done()) return Abort();
    }
  }

  // The context ended: the transfer stops and its connection is closed.
  base::Error Abort() {
    // Removing an unfinished transfer closes its connection. With attached_ cleared, Close does
    // not remove the handle again, and done_ with aborted_by_ makes later Reads fail with the same
    // cause.
    curl_multi_remove_handle(handle_->multi(), handle_->easy());
    attached_ = false;
    done_ = true;
    // Any code but CURLE_OK would do: DoneError looks at aborted_by_ before it would turn the code
    // into text.
    result_ = CURLE_ABORTED_BY_CALLBACK;
    aborted_by_ = ctx_.Err();
    return Failure(aborted_by_);
  }

  // The failure of a finished transfer; empty when it succeeded.
  base::Error DoneError() const {
    if (result_ == CURLE_OK) return {};
    // Causes recorded on this side come first, as libcurl would merely say that a callback stopped
    // the transfer.
    if (aborted_by_) return Failure(aborted_by_);
    if (upload_error_) return Failure(upload_error_);
    const std::string detail =
        error_buffer_[0] != '\0' ? std::string(error_buffer_) : curl_easy_strerror(result_);
    return Failure(base::Error::New(detail));
  }

  // Errors name the operation the way outbound errors read: Get "http://host/path": <cause>.
  base::Error Failure(const base::Error& cause) const { return base::Wrap(cause, operation_); }

  // libcurl calls this once for each complete header line, including the blank line that ends a
  // header block.
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {  // a status line: an interim 1xx answer may come first
      // Starting afresh drops the fields of an earlier interim answer.
      t->headers_ = {};
      const std::size_t code_at = line.find(' ');
      // "HTTP/1.1 404 Not Found" has its first space at 8, so status_ becomes "404 Not Found", and
      // atoi stops at the next space with 404. A line without a space gives an empty status and
      // code 0.
      t->status_ = code_at == std::string_view::npos ? "" : std::string(line.substr(code_at + 1));
      t->status_code_ = std::atoi(t->status_.c_str());
    } else if (line.empty()) {
      // An interim 1xx block ends with a blank line too, but the final header is still to come.
      if (t->status_code_ >= 200) t->header_done_ = true;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      t->headers_.Add(std::string(line.substr(0, colon)), std::string(value));
    }
    // Any other count would make libcurl fail the transfer.
    return n;
  }

  static std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t n = size * count;
    // No Read is waiting or its buffer is full, so the whole chunk is refused.
    if (t->target_ == nullptr || t->delivered_ == t->target_size_) {
      t->paused_ = true;  // libcurl keeps the data and offers it again after the pause
      return CURL_WRITEFUNC_PAUSE;
    }
    // With 600 of 1000 bytes delivered and a chunk of 700, 400 go to the reader and 300 to
    // overflow_. The buffer is then full and the next chunk pauses, so overflow_ holds the rest of
    // one chunk at most.
    const std::size_t direct = std::min(n, t->target_size_ - t->delivered_);
    std::memcpy(t->target_ + t->delivered_, data, direct);
    t->delivered_ += direct;
    t->overflow_.append(data + direct, n - direct);
    return n;
  }

  static std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    auto n = t->upload_->Read(buffer, size * count);
    if (!n) {
      // Kept for DoneError, since the abort code cannot carry the source's own error to the
      // caller.
      t->upload_error_ = n.error();
      return CURL_READFUNC_ABORT;
    }
    // A count of 0 tells libcurl that the request body has ended.
    return *n;
  }

  std::shared_ptr<CurlHandlePool> pool_;
  std::unique_ptr<CurlHandle> handle_;
  base::Context ctx_;
  const std::string operation_;
  std::shared_ptr<base::Reader> upload_;
  base::Error upload_error_;
  curl_slist* header_list_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  base::Subscription wake_;
  // True while the easy handle is inside the multi handle, which is when Close has to remove it.
  bool attached_ = false;

  int status_code_ = 0;
  std::string status_;
  lib::http::Headers headers_;
  bool header_done_ = false;

  char* target_ = nullptr;  // the reader's buffer while a Read runs
  std::size_t target_size_ = 0;
  std::size_t delivered_ = 0;
  std::string overflow_;  // what one delivery brought beyond the reader's buffer
  std::size_t overflow_at_ = 0;
  bool paused_ = false;

  bool done_ = false;
  // Has a meaning only once done_ is set.
  CURLcode result_ = CURLE_OK;
  base::Error aborted_by_;
};

class TransferBody final : public base::ReadCloser {
 public:
  explicit TransferBody(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
  [[nodiscard]] base::Result<std::size_t> Read(char* buffer, std::size_t size) override {
    return transfer_->Read(buffer, size);
  }
  base::Error Close() override { return transfer_->Close(); }

 private:
  std::unique_ptr<Transfer> transfer_;
};

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(CurlTransportOptions options)
      : options_(options),
        pool_(
            std::make_shared<CurlHandlePool>(options.max_idle_connections, options.idle_timeout)) {}

  [[nodiscard]] base::Result<Response> RoundTrip(Request& request) override {
    auto transfer =
        std::make_unique<Transfer>(pool_, pool_->Take(OriginOf(request.url)), options_, request);
    auto response = transfer->Start();
    if (!response) return response;
    response->body = std::make_unique<TransferBody>(std::move(transfer));
    return response;
  }

 private:
  const CurlTransportOptions options_;
  // Shared with each Transfer, so a body can outlive the transport and still return its handle.
  const std::shared_ptr<CurlHandlePool> pool_;
};

}  // namespace

std::shared_ptr<Transport> NewCurlTransport(CurlTransportOptions options) {
  return std::make_shared<CurlTransport>(options);
}

}  // namespace lib::httpclient
