#include "tools/remote/storage-client/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/io.h"
#include "base/testing/breaking_reader.h"
#include "tools/authentication/authentication.h"
#include "tools/remote/discovery-client/testing/fake_discovery.h"

namespace tools::remote::storage_client {
namespace {

using discovery_client::testing::FakeDiscovery;
using discovery_client::testing::Reply;
using discovery_client::testing::Seen;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Lets operations that return a Result sit in one table with those that return a plain error;
// success becomes the empty error.
template <class T>
base::Error ErrorOf(const base::Result<T>& result) {
  return result ? base::Error() : result.error();
}

// The exact target of a look-up. The handler and both counting helpers use it to tell look-ups
// from storage requests.
constexpr std::string_view kLookup = "/api/v1/discovery/file-storage";

// Files are handed out in pieces this small, so that the body is sent as the file is read.
constexpr std::size_t kFilePiece = 7;

// One loopback server plays both services: the discovery service names it (with the base path
// and query of `base`) as the storage module's address, and `storage` answers the rest.
class StorageClientTest : public ::testing::Test {
 protected:
  // `base` is appended to the server's own URL, while a non-empty `storage_url` replaces the whole
  // address and leaves `base` unused.
  void Start(std::function<Reply(const Seen&)> storage, std::string base = "",
             std::string storage_url = "") {
    storage_ = std::move(storage);
    server_ = std::make_unique<FakeDiscovery>(
        [this, base, storage_url](const Seen& seen, const base::Context&) {
          if (seen.target == kLookup) {
            // server_url_ is read when a request arrives, not when the lambda is made. It has to
            // be, because the URL is known only once the server exists.
            const std::string url = storage_url.empty() ? server_url_ + base : storage_url;
            return Reply{.body = R"({"back_url":")" + url + R"("})"};
          }
          return storage_(seen);
        });
    server_url_ = server_->Url();
    http_ = NewHTTPClientService({});
    client_ = NewClient(
        http_, discovery_client::NewClient(http_, {.DiscoveryAddress = server_url_}), "file-json");
  }
  // Leaves out the look-ups and keeps the recorded order, so back() is the latest storage request.
  // Call back() only after at least one was made.
  std::vector<Seen> StorageRequests() const {
    std::vector<Seen> seen;
    for (const Seen& s : server_->Requests()) {
      if (s.target != kLookup) seen.push_back(s);
    }
    return seen;
  }
  // Counted by difference: five recorded requests with four for storage mean one look-up.
  std::size_t Lookups() const { return server_->Requests().size() - StorageRequests().size(); }

  // Declared before server_ and so destroyed after it, because the server's handler calls it.
  std::function<Reply(const Seen&)> storage_;
  std::unique_ptr<FakeDiscovery> server_;
  std::string server_url_;
  std::shared_ptr<HTTPClientService> http_;
  std::shared_ptr<Interface> client_;
};

TEST_F(StorageClientTest, ReadsAskForThePathAndZipFlagAndStreamTheFile) {
  Start([](const Seen&) { return Reply{.body = "{\"items\":[]}"}; }, "/prefix?b=2&a=1");
  struct Case {
    std::string id;
    bool zip;
    std::string target;
  };
  const Case cases[] = {
      {"abc", false, "/api/module/v1/storage/abc?a=1&b=2&zip=false"},
      {"abc", true, "/api/module/v1/storage/abc?a=1&b=2&zip=true"},
      {"dir/a b", false, "/api/module/v1/storage/dir/a%20b?a=1&b=2&zip=false"},
      {"", false, "/api/module/v1/storage/?a=1&b=2&zip=false"},
  };
  for (const Case& c : cases) {
    auto file = client_->GetFromStorage(base::Context::Background(), c.id, c.zip);
    ASSERT_TRUE(file) << file.error().Text();
    EXPECT_EQ(file->Length, 12);
    EXPECT_EQ(base::ReadAll(*file->Body).value_or(""), "{\"items\":[]}");
    (void)file->Body->Close();
    const Seen seen = StorageRequests().back();
    EXPECT_EQ(seen.target, c.target);
    EXPECT_EQ(seen.headers.Get("Module-Name"), "file-json");
    EXPECT_TRUE(seen.headers.Has("Authentication"));
    EXPECT_EQ(seen.headers.Get("Authentication"), "");
  }
  EXPECT_EQ(Lookups(), 1u) << "the address is cached";

  const types::AuthenticationInfo bob{.Id = 7, .Username = "bob", .Shared = true};
  auto user =
      base::WithValue(base::Context::Background(), authentication::kAuthenticationInfo, bob);
  auto file = client_->GetFromStatic(user, "img/logo.png", false);
  ASSERT_TRUE(file);
  (void)file->Body->Close();
  EXPECT_EQ(StorageRequests().back().target,
            "/api/module/v1/static/img/logo.png?a=1&b=2&zip=false");
  EXPECT_EQ(StorageRequests().back().headers.Get("Authentication"), bob.ToBase64());
}

TEST_F(StorageClientTest, StatusAnswersEndAfterOneAttempt) {
  Start([](const Seen& seen) {
    if (seen.target.starts_with("/api/module/v1/storage/gone")) return Reply{.status = 404};
    if (seen.target.starts_with("/api/module/v1/storage-meta/")) {
      // The body is a valid record, so only the status can be the reason for the refusal.
      return Reply{.status = 201, .body = R"({"name":"x"})"};
    }
    if (seen.target == "/api/health-check") return Reply{.status = 500};
    return Reply{.status = 500, .body = "boom"};
  });
  auto gone = client_->GetFromStorage(base::Context::Background(), "gone", false);
  ASSERT_FALSE(gone);
  // The error arrives wrapped by both the resolver and the client, hence the step to the root
  // cause.
  EXPECT_TRUE(gone.error().RootCause().Is(ErrFileNotFound));
  EXPECT_EQ(gone.error().Text(),
            "tools storage_client client Get Do failed: tools discovery_client DiscoveryWrapper "
            "Do failed: attempts ended: file not found");

  auto broken = client_->GetFromStorage(base::Context::Background(), "x", false);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().Text(),
              HasSubstr("tools storage_client client Get response failed: status code 500 "
                        "Internal Server Error - response boom"));

  auto info = client_->GetFileInfo(base::Context::Background(), "x");
  ASSERT_FALSE(info);
  EXPECT_THAT(info.error().Text(), HasSubstr("GetFileInfo response failed: status code 201"));

  EXPECT_FALSE(client_->HealthCheck(base::Context::Background())) << "any answer will do";
  // Four operations made four requests: two reads, one for file information and the health check.
  // A repeated attempt would raise the count.
  EXPECT_EQ(StorageRequests().size(), 4u);
  EXPECT_EQ(Lookups(), 1u);
}

TEST_F(StorageClientTest, UnreachableStorageIsTriedThreeTimesLookingItUpAgainEachTime) {
  // Storage is placed on a loopback port where the test counts on nothing listening. Look-ups
  // still reach the fake server.
  Start([](const Seen&) { return Reply{}; }, "", "http://127.0.0.1:9");
  auto file = client_->GetFromStorage(base::Context::Background(), "x", false);
  ASSERT_FALSE(file);
  EXPECT_THAT(file.error().Text(),
              StartsWith("tools storage_client client Get Do failed: tools discovery_client "
                         "DiscoveryWrapper Do failed: attempts ended: tools storage_client client "
                         "Get Get failed: Get \"http://127.0.0.1:9/api/module/v1/storage/x"));
  EXPECT_EQ(Lookups(), 4u) << "the first look-up, then one after each failed attempt";
}

TEST_F(StorageClientTest, UploadsStreamAMultipartBody) {
  // The answer names the boundary the request announced.
  Start([](const Seen& seen) {
    const std::string_view type = seen.headers.Get("Content-Type");
    const std::string boundary(type.substr(type.find("boundary=") + 9));
    return Reply{.body =
                     R"({"relative_path":"p","name":")" + boundary + R"(","is_temporary":true})"};
  });
  auto file = std::make_shared<base::StringReader>("file \"bytes\"\r\n--", kFilePiece);
  auto meta =
      client_->PutFileTmp(base::Context::Background(),
                          {.File = file, .Filename = "a\"b\\c.json", .TimeToLiveNanoseconds = 60});
  ASSERT_TRUE(meta) << meta.error().Text();
  EXPECT_EQ(meta->RelativePath, "p");
  EXPECT_TRUE(meta->IsTemporary);
  const std::string boundary = meta->Name;
  EXPECT_EQ(boundary.size(), 60u);
  const Seen put = StorageRequests().back();
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.target, "/api/module/v1/storage");
  EXPECT_FALSE(put.headers.Has("Module-Name"));
  EXPECT_FALSE(put.headers.Has("Authentication"));
  EXPECT_EQ(
      put.body,
      "--" + boundary +
          "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\\\"b\\\\c.json\"\r\n"
          "Content-Type: application/octet-stream\r\n\r\nfile \"bytes\"\r\n--\r\n--" +
          boundary +
          "\r\nContent-Disposition: form-data; name=\"time_to_live_nanoseconds\"\r\n\r\n60"
          "\r\n--" +
          boundary + "--\r\n");

  auto persistent =
      client_->PutFile(base::Context::Background(),
                       {.File = std::make_shared<base::StringReader>("x"), .Filename = "f"});
  ASSERT_TRUE(persistent);
  EXPECT_EQ(StorageRequests().back().target, "/api/module/v1/persistent-storage");
  EXPECT_EQ(StorageRequests().back().headers.Get("Module-Name"), "file-json");
}

TEST_F(StorageClientTest, AnUploadWhoseFileWasReadIsNotRepeated) {
  Start([](const Seen&) { return Reply{.body = "{}"}; });
  auto file = std::make_shared<base::testing::BreakingReader>(std::string(1000, 'x'), kFilePiece,
                                                              100, base::Error::New("disk gone"));
  auto meta = client_->PutFile(base::Context::Background(), {.File = file, .Filename = "f"});
  ASSERT_FALSE(meta);
  EXPECT_THAT(meta.error().Text(), HasSubstr("PutFile Put failed: Put \""));
  EXPECT_THAT(meta.error().Text(), HasSubstr("disk gone"));
  EXPECT_EQ(Lookups(), 1u) << "no second attempt, so no second look-up";
}

TEST_F(StorageClientTest, SmallOperationsSendTheirBodies) {
  // One reply suits all operations here: those that return a record decode it, and the others set
  // no decoder.
  Start([](const Seen&) { return Reply{.body = R"({"bucket_name":"b"})"}; });
  // An empty error converts to false, so EXPECT_FALSE on an operation means that it succeeded.
  EXPECT_FALSE(client_->MakeTmp(base::Context::Background(), "f1", std::chrono::seconds(60)));
  Seen seen = StorageRequests().back();
  EXPECT_EQ(seen.target, "/api/module/v1/storage/make-temporary/f1");
  EXPECT_EQ(seen.body, R"({"TimeToLiveNanoseconds":60000000000})");
  EXPECT_EQ(seen.headers.Get("Content-Type"), "application/json; charset=utf-8");

  auto moved = client_->MoveToStaticStorage(
      base::Context::Background(),
      {.RelativeStaticPath = "icons/x", .BucketName = "b", .FileName = "f1"});
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->BucketName, "b");
  seen = StorageRequests().back();
  EXPECT_EQ(seen.target, "/api/module/v1/storage/move-to-static/icons/x");
  EXPECT_EQ(seen.body, R"({"relative_static_path":"icons/x","bucket_name":"b","file_name":"f1"})");
  // The body is JSON, but this operation labels it as plain text, unlike MakeTmp above.
  EXPECT_EQ(seen.headers.Get("Content-Type"), "text/plain; charset=utf-8");

  struct Case {
    std::string method;
    std::string target;
    std::function<base::Error()> call;
  };
  const auto ctx = base::Context::Background();
  // The lambdas hold ctx by reference, so it has to outlive this table.
  const Case cases[] = {
      {"DELETE", "/api/module/v1/storage/f1", [&] { return client_->Delete(ctx, "f1"); }},
      {"POST", "/api/module/v1/storage/make-permanent/f1",
       [&] { return client_->MakePermanent(ctx, "f1"); }},
      {"POST", "/api/module/v1/storage/save-to-bucket/f1",
       [&] { return ErrorOf(client_->SaveFileToBucket(ctx, "f1")); }},
      {"POST", "/api/module/v1/storage/unpack/f1",
       [&] { return ErrorOf(client_->UnpackZip(ctx, "f1")); }},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.call()) << c.target;
    EXPECT_EQ(StorageRequests().back().method, c.method);
    EXPECT_EQ(StorageRequests().back().target, c.target);
  }
}

}  // namespace
}  // namespace tools::remote::storage_client
