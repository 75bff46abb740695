#include "tools/remote/storage-client/client.h"

#include <fmt/format.h>

#include <boost/url.hpp>
#include <stdexcept>
#include <utility>

#include "base/io.h"
#include "tools/authentication/authentication.h"
#include "tools/remote/call.h"
#include "tools/remote/form_query.h"
#include "tools/remote/storage-client/multipart.h"

namespace tools::remote::storage_client {
namespace {

// Given to the discovery wrapper in NewClient, so it decides which module's address the calls go
// to.
constexpr std::string_view kStorageModule = "file-storage";

// Names an operation in its error messages: "tools storage_client client <name> Do failed" when
// it gives up, "... <name> <verb> failed" when the request could not be sent, "... <name>
// response failed" for an answer it does not accept.
struct Operation {
  // Both members are views, so the text must outlive the Operation; the callers here pass string
  // literals.
  std::string_view name;
  std::string_view verb;

  // Run adds this last, so it is the outermost prefix of a failed operation's error.
  std::string Final() const {
    return fmt::format("tools storage_client client {} Do failed", name);
  }
  std::string Send() const {
    return fmt::format("tools storage_client client {} {} failed", name, verb);
  }
  std::string Status() const {
    return fmt::format("tools storage_client client {} response failed", name);
  }
};

// The outcome of one attempt: whether another is worth it, and the error.
using Outcome = std::pair<bool, base::Error>;

// The status text already includes the number: "500 Internal Server Error" with body "boom" gives
// "status code 500 Internal Server Error - response boom".
base::Error StatusError(std::string_view status, std::string_view body) {
  return base::Error::New(fmt::format("status code {} - response {}", status, body));
}

class client final : public Interface {
 public:
  client(std::shared_ptr<HTTPClientService> http_client,
         std::shared_ptr<discovery_client::DiscoveryWrapper> wrapper, std::string service_name)
      : http_client_(std::move(http_client)),
        resolver_(std::move(wrapper)),
        service_name_(std::move(service_name)) {}

  base::Error Delete(const base::Context& ctx, std::string_view file_id) override {
    const Operation op{"Delete", "Delete"};
    // The lambda holds op and file_id by reference, so it may run only while this call is still on
    // the stack. The same goes for the other operations.
    return Run(ctx, op, [&](const base::Context& c, boost::urls::url url) {
      return Exchange(c, op,
                      ModuleCall("DELETE", WithPath(url, "api/module/v1/storage/", file_id), c));
    });
  }

  [[nodiscard]] base::Result<ResponseFileMeta> GetFileInfo(const base::Context& ctx,
                                                           std::string_view file_id) override {
    return Meta(ctx, {"GetFileInfo", "Get"}, "GET", "api/module/v1/storage-meta/", file_id);
  }

  [[nodiscard]] base::Result<FileStream> GetFromStatic(const base::Context& ctx,
                                                       std::string_view static_path,
                                                       bool zip) override {
    return Read(ctx, {"GetFromStatic", "Get"}, "api/module/v1/static/", static_path, zip, false);
  }

  [[nodiscard]] base::Result<FileStream> GetFromStorage(const base::Context& ctx,
                                                        std::string_view file_id,
                                                        bool zip) override {
    return Read(ctx, {"Get", "Get"}, "api/module/v1/storage/", file_id, zip, true);
  }

  base::Error HealthCheck(const base::Context& ctx) override {
    const Operation op{"HealthCheck", "Get"};
    return Run(ctx, op, [&](const base::Context& c, boost::urls::url url) {
      // The Call is built directly, so it carries neither "Module-Name" nor "Authentication". The
      // final true accepts even a 500 as a sign of life.
      return Exchange(c, op, Call{.url = WithPath(url, "api/health-check", "")}, true);
    });
  }

  base::Error MakePermanent(const base::Context& ctx, std::string_view file_id) override {
    const Operation op{"MakePermanent", "Post"};
    return Run(ctx, op, [&](const base::Context& c, boost::urls::url url) {
      return Exchange(
          c, op,
          ModuleCall("POST", WithPath(url, "api/module/v1/storage/make-permanent/", file_id), c));
    });
  }

  base::Error MakeTmp(const base::Context& ctx, std::string_view file_id,
                      std::chrono::nanoseconds lifetime) override {
    const Operation op{"MakeTmp", "Post"};
    return Run(ctx, op, [&](const base::Context& c, boost::urls::url url) {
      Call call =
          ModuleCall("POST", WithPath(url, "api/module/v1/storage/make-temporary/", file_id), c);
      call.headers.Set("Content-Type", "application/json; charset=utf-8");
      // The count is in nanoseconds, so a lifetime of 60 seconds is written as 60000000000.
      call.body = base::ToJson(RequestMakeTemporary{lifetime.count()});
      return Exchange(c, op, std::move(call));
    });
  }

  [[nodiscard]] base::Result<ResponseFileMeta> MoveToStaticStorage(
      const base::Context& ctx, const RequestMoveToStaticStorage& request) override {
    const Operation op{"MoveToStaticStorage", "Post"};
    ResponseFileMeta meta;
    base::Error err = Run(ctx, op, [&](const base::Context& c, boost::urls::url url) {
      Call call = ModuleCall(
          "POST",
          WithPath(url, "api/module/v1/storage/move-to-static/", request.RelativeStaticPath), c);
      // Sent as raw text; labelled the way an unlabelled text body is.
      call.headers.Set("Content-Type", "text/plain; charset=utf-8");
      call.body = base::ToJson(request);
      call.decode = JsonInto(meta);
      return Exchange(c, op, std::move(call));
    });
    if (err) return base::Fail(err);
    return meta;
  }

  [[nodiscard]] base::Result<ResponseFileMeta> PutFile(const base::Context& ctx,
                                                       const RequestPutFile& request) override {
    return Upload(ctx, {"PutFile", "Put"}, "api/module/v1/persistent-storage", request.File,
                  request.Filename, {}, true);
  }

  [[nodiscard]] base::Result<ResponseFileMeta> PutFileTmp(
      const base::Context& ctx, const RequestPutFileTmp& request) override {
    return Upload(
        ctx, {"PutFileTmp", "Put"}, "api/module/v1/storage", request.File, request.Filename,
        {{"time_to_live_nanoseconds", std::to_string(request.TimeToLiveNanoseconds)}}, false);
  }

  [[nodiscard]] base::Result<ResponseFileMeta> SaveFileToBucket(const base::Context& ctx,
                                                                std::string_view file_id) override {
    return Meta(ctx, {"SaveFileToBucket", "Post"}, "POST", "api/module/v1/storage/save-to-bucket/",
                file_id);
  }

  [[nodiscard]] base::Result<ResponseFileMeta> UnpackZip(const base::Context& ctx,
                                                         std::string_view file_id) override {
    return Meta(ctx, {"UnpackZip", "Post"}, "POST", "api/module/v1/storage/unpack/", file_id);
  }

 private:
  using Attempt = std::function<Outcome(const base::Context&, boost::urls::url)>;

  // Runs `attempt` through the resolver against the storage module's current address.
  base::Error Run(const base::Context& ctx, const Operation& op, const Attempt& attempt) {
    // The resolver decides how often this lambda runs and with which address, so an attempt must
    // not rely on being the first or the only one.
    base::Error err =
        resolver_->Do(ctx, [&](const base::Context& c, const std::string& base_url) -> Outcome {
          // parse_uri wants a scheme, so an empty address or a bare path such as "/files" ends in
          // the error below.
          auto parsed = boost::urls::parse_uri(base_url);
          if (!parsed) {  // a fresh look-up may give a usable address
            return {true, base::Wrap(base::Error::New(fmt::format("parse \"{}\": {}", base_url,
                                                                  parsed.error().message())),
                                     op.Send())};
          }
          // The parsed value is only a view into base_url. Making a url from it gives the attempt
          // its own copy, which it can then edit.
          return attempt(c, boost::urls::url(*parsed));
        });
    return err ? base::Wrap(err, op.Final()) : base::Error();
  }

  // Sends `call`; a failure to send is worth another attempt, an answer other than 200 is not.
  Outcome Exchange(const base::Context& ctx, const Operation& op, Call call,
                   bool any_status = false) const {
    // The client is fetched from the service for each attempt and not kept between them.
    auto answer = Send(*http_client_->GetClient(), ctx, std::move(call));
    if (!answer) return {true, base::Wrap(answer.error(), op.Send())};
    // Exactly 200 is wanted: a 201 with a well-formed record is refused too. The flag is false
    // because the service was reached, so a new look-up would not help.
    if (!any_status && answer->status_code != 200) {
      return {false, base::Wrap(StatusError(answer->status, answer->body), op.Status())};
    }
    return {false, {}};
  }

  [[nodiscard]] base::Result<ResponseFileMeta> Meta(const base::Context& ctx, const Operation& op,
                                                    std::string method, std::string_view path,
                                                    std::string_view file_id) {
    ResponseFileMeta meta;
    base::Error err = Run(ctx, op, [&](const base::Context& c, boost::urls::url url) {
      Call call = ModuleCall(method, WithPath(url, path, file_id), c);
      call.decode = JsonInto(meta);
      return Exchange(c, op, std::move(call));
    });
    if (err) return base::Fail(err);
    return meta;
  }

  [[nodiscard]] base::Result<FileStream> Read(const base::Context& ctx, const Operation& op,
                                              std::string_view path, std::string_view name,
                                              bool zip, bool missing_is_not_found) {
    FileStream file;
    base::Error err = Run(ctx, op, [&](const base::Context& c, boost::urls::url url) -> Outcome {
      std::vector<std::pair<std::string, std::string>> query;
      for (const auto& param : url.params()) {
        if (param.key != "zip") query.emplace_back(param.key, param.value);
      }
      query.emplace_back("zip", zip ? "true" : "false");
      url.set_encoded_query(EncodeSortedQuery(std::move(query)));
      Call call = ModuleCall("GET", WithPath(url, path, name), c);
      call.read_body = false;
      auto answer = Send(*http_client_->GetClient(), c, std::move(call));
      if (!answer) return {true, base::Wrap(answer.error(), op.Send())};
      if (answer->status_code == 200) {
        file = FileStream{.Body = std::move(answer->stream), .Length = answer->content_length};
        return {false, {}};
      }
      auto text = base::ReadAll(*answer->stream);
      (void)answer->stream->Close();
      if (missing_is_not_found && answer->status_code == 404) return {false, ErrFileNotFound};
      return {false, base::Wrap(StatusError(answer->status, text.value_or("")), op.Status())};
    });
    if (err) return base::Fail(err);
    return file;
  }

  [[nodiscard]] base::Result<ResponseFileMeta> Upload(
      const base::Context& ctx, const Operation& op, std::string_view path,
      const std::shared_ptr<base::Reader>& file, std::string_view filename,
      std::vector<std::pair<std::string, std::string>> fields, bool module_headers) {
    ResponseFileMeta meta;
    base::Error err = Run(ctx, op, [&](const base::Context& c, boost::urls::url url) -> Outcome {
      auto body = std::make_shared<MultipartSource>(file, filename, fields);
      Call call = module_headers ? ModuleCall("PUT", WithPath(url, path, ""), c)
                                 : Call{.method = "PUT", .url = WithPath(url, path, "")};
      call.headers.Set("Content-Type", body->ContentType());
      call.stream = body;
      call.decode = JsonInto(meta);
      Outcome outcome = Exchange(c, op, std::move(call));
      // The file has been read, at least in part: it cannot be sent whole again.
      if (outcome.second && body->FileTouched()) outcome.first = false;
      return outcome;
    });
    if (err) return base::Fail(err);
    return meta;
  }

  // A call with "Module-Name" and "Authentication" (the context's user, empty without one).
  Call ModuleCall(std::string method, std::string url, const base::Context& ctx) const {
    // Expects a complete URL, as WithPath returns it.
    Call call{.method = std::move(method), .url = std::move(url)};
    call.headers.Set("Module-Name", service_name_);
    call.headers.Set("Authentication", authentication::MustGetAuthenticatedInfoAsBase64(ctx));
    return call;
  }

  // The base address with its path replaced by `path` and `argument` (put in unchanged, then
  // percent-encoded as a path: "/" stays a separator, a space becomes %20).
  static std::string WithPath(boost::urls::url url, std::string_view path,
                              std::string_view argument) {
    // Only the path is replaced; the query of the base address stays. The leading "/" is added
    // here, so the path constants have none: "api/module/v1/static/" and "img/logo.png" give
    // "/api/module/v1/static/img/logo.png".
    url.set_path("/" + std::string(path) + std::string(argument));
    return std::string(url.buffer());
  }

  const std::shared_ptr<HTTPClientService> http_client_;
  const std::shared_ptr<discovery_client::DiscoveryWrapper> resolver_;  // of "file-storage"
  const std::string service_name_;                                      // sent as "Module-Name"
};

}  // namespace

ClientOption ClientWithLogger(std::shared_ptr<tools::remote::Logger> logger) {
  return [logger = std::move(logger)](ClientParams& params) { params.logger = logger; };
}

std::shared_ptr<Interface> NewClient(std::shared_ptr<HTTPClientService> http_client,
                                     std::shared_ptr<discovery_client::Interface> discovery_client,
                                     std::string module_name,
                                     const std::vector<ClientOption>& options) {
  // Checked first, because Exchange and Read use the HTTP service without testing it.
  if (!http_client || !discovery_client) throw std::invalid_argument("is nil!");
  ClientParams params{.logger = DefaultLogger()};
  // Options run in the given order on top of the default, so the last logger set wins.
  for (const ClientOption& apply : options) apply(params);
  auto wrapper = discovery_client::NewDiscoveryWrapper(
      std::move(discovery_client), std::string(kStorageModule),
      {discovery_client::DiscoveryWithLogger(params.logger)});
  return std::make_shared<client>(std::move(http_client), std::move(wrapper),
                                  std::move(module_name));
}

}  // namespace tools::remote::storage_client
