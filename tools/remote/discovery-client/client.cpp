#include "tools/remote/discovery-client/client.h"

#include <fmt/format.h>

#include <stdexcept>
#include <string_view>

#include "base/io.h"
#include "base/json_fields.h"
#include "tools/remote/call.h"
#include "tools/remote/discovery-client/address.h"

namespace tools::remote::discovery_client {
namespace {

constexpr std::string_view kModulePath = "/api/module/v1/discovery";
constexpr std::string_view kLookupPath = "/api/v1/discovery";

// A send failure: the address did not parse, or no answer came.
[[nodiscard]] base::Result<Answer> Exchange(const HTTPClientService& http, const base::Context& ctx,
                                            base::Result<std::string> url, Call call) {
  if (!url) return base::Fail(url.error());
  call.url = std::move(*url);
  return Send(*http.GetClient(), ctx, std::move(call));
}

}  // namespace

class client final : public Interface {
 public:
  client(std::shared_ptr<HTTPClientService> http, Config config)
      : http_(std::move(http)), config_(std::move(config)), logger_(DefaultLogger()) {}

  bool Deregister(const base::Context& ctx, const std::string& address, std::uint64_t id) override {
    Call call{.method = "DELETE"};
    call.headers.Set("Content-Type", "application/json");
    auto answer = Exchange(*http_, ctx, RequestURL(address, fmt::format("{}/{}", kModulePath, id)),
                           std::move(call));
    if (!answer) {
      logger_->ErrorfWithCtx(
          ctx, fmt::format("tools discovery_client client Deregister Delete failed: {}",
                           answer.error()));
      return false;
    }
    // An answer of any status means the request arrived, so this branch warns and falls through to
    // true.
    if (answer->status_code != 200) {
      logger_->WarningfWithCtx(
          ctx, fmt::format("tools discovery_client client Deregister failed: discovery-client "
                           "Goodbye - unexpected response status: {}",
                           answer->status));
    }
    return true;
  }

  [[nodiscard]] base::Result<ResponseDiscovery> Discovery(const base::Context& ctx,
                                                          const std::string& key) override {
    if (key.empty()) return base::Fail(ErrEmptyServiceName);
    ResponseDiscovery entry;
    auto answer =
        Exchange(*http_, ctx, RequestURL(config_.DiscoveryAddress, JoinPath(kLookupPath, key)),
                 Call{.decode = JsonInto(entry)});
    if (!answer)
      return base::Fail(base::Wrap(answer.error(), "tools discovery_client Discovery Get failed"));
    if (answer->status_code != 200) {
      return base::Fail(base::Error::New(
          fmt::format("tools discovery_client Discovery failed: unexpected response status: {}",
                      answer->status)));
    }
    return entry;
  }

  [[nodiscard]] base::Result<ResponseDiscoveryList> DiscoveryList(
      const base::Context& ctx, const RequestList& request) override {
    ResponseDiscoveryList list;
    auto answer =
        Exchange(*http_, ctx, RequestURL(config_.DiscoveryAddress, kLookupPath, ListQuery(request)),
                 Call{.decode = JsonInto(list)});
    if (!answer) {
      return base::Fail(
          base::Wrap(answer.error(), "tools discovery_client client DiscoveryList Get failed"));
    }
    if (answer->status_code != 200) {
      return base::Fail(base::Error::New(fmt::format(
          "tools discovery_client client DiscoveryList failed: unexpected response status: {}",
          answer->status)));
    }
    return list;
  }

  [[nodiscard]] base::Result<std::string> GetGeneralMetrics(const base::Context& ctx) override {
    auto answer = Exchange(*http_, ctx, RequestURL(config_.DiscoveryAddress, "/metrics"),
                           Call{.read_body = false});
    if (!answer) {
      return base::Fail(base::Wrap(answer.error(), "tools discovery_client GetMetrics Get failed"));
    }
    if (answer->status_code != 200) {
      (void)answer->stream->Close();
      return base::Fail(base::Error::New(
          fmt::format("tools discovery_client GetMetrics failed: unexpected response status: {}",
                      answer->status)));
    }
    auto body = base::ReadAll(*answer->stream);
    (void)answer->stream->Close();
    if (!body) {
      return base::Fail(
          base::Wrap(body.error(), "tools discovery_client GetMetrics ReadAll failed"));
    }
    return std::move(*body);
  }

  // An empty key is not refused here, unlike in Discovery: JoinPath then yields the bare look-up
  // path and the check is made against that.
  bool HealthCheck(const base::Context& ctx, const std::string& key) override {
    auto answer = Exchange(
        *http_, ctx, RequestURL(config_.DiscoveryAddress, JoinPath(kLookupPath, key)), Call{});
    if (!answer) {
      logger_->WarningfWithCtx(
          ctx,
          fmt::format(
              "tools discovery_client client HealthCheck({}) failed during request discovery: {}",
              key, answer.error()));
      return false;
    }
    return answer->status_code == 200;
  }

  bool HealthCheckMe(const base::Context& ctx) override { return HealthCheck(ctx, config_.Name); }

  base::Error Heartbeat(const base::Context& ctx) override {
    auto answer = Exchange(
        *http_, ctx,
        RequestURL(config_.DiscoveryAddress, fmt::format("{}/{}", kModulePath, config_.Name)),
        Call{.method = "PUT"});
    if (!answer)
      return base::Wrap(answer.error(), "tools discovery_client client heartbeat Put failed");
    switch (answer->status_code) {
      // An empty Error means success. The two failures below are returned unwrapped, while a
      // failed send above carries the transport's own error.
      case 200:
        return {};
      case 400:
      case 404:
        return ErrServiceNotRegistered;
      default:
        return ErrHeartbeatFailed;
    }
  }

  std::pair<bool, std::uint64_t> Register(const base::Context& ctx, const std::string& address,
                                          const std::optional<RoleModel>& role_model) override {
    // The URL is built ahead of Exchange so that it can be logged. A failure is not reported here:
    // it travels on inside url, and Exchange returns it to the error branch below.
    auto url = RequestURL(address, kModulePath);
    if (url) {
      logger_->DebugfWithCtx(
          ctx, fmt::format("tools: Trying to register in service discovery with url: {}", *url));
    }
    const Request request{.FrontURL = config_.FrontURL,
                          .BackURL = config_.BackURL,
                          .Version = config_.Version,
                          .Name = config_.Name,
                          .DisplayName = config_.DisplayName,
                          .Type = config_.Type,
                          .RoleModel = role_model};
    // Filled by the decoder during Exchange, so it has to outlive the call; UUID stays 0 when the
    // body carries none.
    Response response;
    Call call{.method = "POST", .body = base::ToJson(request), .decode = JsonInto(response)};
    call.headers.Set("Content-Type", "application/json");
    auto answer = Exchange(*http_, ctx, std::move(url), std::move(call));
    if (!answer) {
      logger_->ErrorfWithCtx(
          ctx,
          fmt::format("tools discovery_client client Register Post failed: {}", answer.error()));
      return {false, 0};
    }
    // The identifier is passed on whatever the status: a 201 with uuid 5 gives {false, 5}, so
    // callers must look at the bool first.
    return {answer->status_code == 200, response.UUID};
  }

  void SetLogger(std::shared_ptr<Logger> logger) { logger_ = std::move(logger); }

 private:
  // Fields left at their defaults are not sent. The order of the keys here does not matter, since
  // RequestURL sorts them; only the order within type survives.
  static QueryParams ListQuery(const RequestList& request) {
    QueryParams params;
    // Zero stands for "not set": Limit 10 with Offset 0 sends just limit=10.
    if (request.Limit != 0) params.emplace_back("limit", std::to_string(request.Limit));
    if (request.Offset != 0) params.emplace_back("offset", std::to_string(request.Offset));
    if (!request.OrderBy.empty()) params.emplace_back("order_by", request.OrderBy);
    if (!request.OrderDirection.empty()) {
      params.emplace_back("order_direction", request.OrderDirection);
    }
    for (const ModuleType& type : request.Type) params.emplace_back("type", type);
    // Tests presence, not the value: an explicit false is sent as has_front_url=false, an unset
    // option sends nothing.
    if (request.HasFrontUrl) {
      params.emplace_back("has_front_url", *request.HasFrontUrl ? "true" : "false");
    }
    return params;
  }

  std::shared_ptr<HTTPClientService> http_;
  Config config_;
  std::shared_ptr<Logger> logger_;
};

ClientOption ClientWithLogger(std::shared_ptr<Logger> logger) {
  // Thrown while the option is being made, before there is a client to apply it to.
  if (!logger) throw std::invalid_argument("is nil!");
  // The option keeps its own share of the logger and hands out copies, so one option can serve
  // several clients.
  return [logger = std::move(logger)](client& c) { c.SetLogger(logger); };
}

std::shared_ptr<Interface> NewClient(std::shared_ptr<HTTPClientService> http, Config config,
                                     const std::vector<ClientOption>& options) {
  if (!http) throw std::invalid_argument("is nil!");
  auto made = std::make_shared<client>(std::move(http), std::move(config));
  // Options run in the order given, so the last logger option wins.
  for (const ClientOption& apply : options) apply(*made);
  return made;
}

}  // namespace tools::remote::discovery_client
