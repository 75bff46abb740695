#include "lib/http/routing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/http/testing/recorder.h"

namespace lib::http {
namespace {

using ::testing::ElementsAre;
using testing::ResponseRecorder;

struct Served {
  int status;
  std::string body;
  std::string location;
  std::vector<std::string> trail;  // what the handlers saw, in order
};

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_.Use([this](Context& c) {
      trail_.push_back("mw-before size=" + std::to_string(c.Writer().Size()));
      c.Next();
      trail_.push_back("mw-after status=" + std::to_string(c.Writer().Status()) +
                       " size=" + std::to_string(c.Writer().Size()) + " path=" + c.FullPath());
    });
    const auto echo = [this](Context& c) {
      std::string text = c.FullPath();
      for (const auto& p : c.Params()) text += " " + p.key + "=" + p.value;
      trail_.push_back(text);
      c.String(200, text);
    };
    router_.GET("/api/v1/info", {echo});
    router_.POST("/api/v1/get-columns", {echo});
    auto group = router_.NewGroup("/api/v1");
    group.POST("/archive/:id/:page_name/export", {echo});
    group.POST("/archive/:id/download", {echo});
    router_.GET("/swagger/*any", {echo});
  }

  Served Serve(std::string method, std::string target) {
    trail_.clear();
    Request request;
    request.method = std::move(method);
    EXPECT_TRUE(request.SetTarget(target));
    ResponseRecorder recorder;
    Context c(request, recorder, base::Context::Background());
    router_.Serve(c);
    return {recorder.status, recorder.body, std::string(recorder.headers.Get("Location")), trail_};
  }

  Router router_;
  std::vector<std::string> trail_;
};

TEST_F(RouterTest, MatchesStaticParameterAndCatchAllRoutes) {
  struct Case {
    std::string method;
    std::string target;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "/api/v1/info?x=1", "/api/v1/info"},
      {"POST", "/api/v1/archive/7/page%201/export",
       "/api/v1/archive/:id/:page_name/export id=7 page_name=page 1"},
      {"POST", "/api/v1/archive/abc/download", "/api/v1/archive/:id/download id=abc"},
      {"GET", "/swagger/index.html", "/swagger/*any any=/index.html"},
      {"GET", "/swagger/", "/swagger/*any any=/"},
      {"GET", "/swagger/a/b.js", "/swagger/*any any=/a/b.js"},
  };
  for (const auto& c : cases) {
    const Served served = Serve(c.method, c.target);
    EXPECT_EQ(served.status, 200) << c.target;
    EXPECT_EQ(served.body, c.body) << c.target;
  }
}

TEST_F(RouterTest, UnknownPathsAndMethodsRunMiddlewareThenAnswerPlain404) {
  for (const auto& [method, target] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/nope"},
                                                        {"GET", "/api/v1/get-columns"},
                                                        {"POST", "/api/v1/archive//download"}}) {
    const Served served = Serve(method, target);
    EXPECT_EQ(served.status, 404) << target;
    EXPECT_EQ(served.body, "404 page not found");
    // The middleware sees the 404 and nothing written yet.
    EXPECT_THAT(served.trail,
                ElementsAre("mw-before size=-1", "mw-after status=404 size=-1 path="));
  }
}

TEST_F(RouterTest, TrailingSlashRedirectsWithoutRunningHandlers) {
  Served get = Serve("GET", "/api/v1/info/?a=1");
  EXPECT_EQ(get.status, 301);
  EXPECT_EQ(get.location, "/api/v1/info?a=1");
  EXPECT_TRUE(get.trail.empty());
  Served post = Serve("POST", "/api/v1/get-columns/");
  EXPECT_EQ(post.status, 307);
  EXPECT_EQ(post.location, "/api/v1/get-columns");
  Served swagger = Serve("GET", "/swagger");
  EXPECT_EQ(swagger.status, 301);
  EXPECT_EQ(swagger.location, "/swagger/");
}

TEST_F(RouterTest, RedirectLocationKeepsDecodedBytesEncoded) {
  // Parameter segments that decode to a line break or markup must not split the answer's header
  // or leave the link's attribute.
  struct Case {
    std::string target;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"/api/v1/archive/a%0d%0aSet-Cookie:%20x/download/",
       "/api/v1/archive/a%0D%0ASet-Cookie:%20x/download"},
      {"/api/v1/archive/%22%3E%3Cb%3E/download/?q=1", "/api/v1/archive/%22%3E%3Cb%3E/download?q=1"},
      {"/api/v1/archive/caf%C3%A9/download/", "/api/v1/archive/caf%C3%A9/download"},
  };
  for (const Case& c : cases) {
    Served served = Serve("POST", c.target);
    EXPECT_EQ(served.status, 307) << c.target;
    EXPECT_EQ(served.location, c.location) << c.target;
  }
}

TEST(ChainTest, AbortStopsLaterHandlersAndErrorsRender) {
  Router router;
  std::vector<std::string> ran;
  router.Use([&](Context& c) {
    c.Next();
    ran.push_back("after:" + c.ErrorsText());
  });
  router.POST("/x", {[&](Context& c) {
                       ran.push_back("first");
                       c.AddError(base::Error::New("one"));
                       c.AddError(base::Error::New("two"), "meta");
                       c.Abort();
                     },
                     [&](Context&) { ran.push_back("second"); }});
  Request request;
  request.method = "POST";
  ASSERT_TRUE(request.SetTarget("/x"));
  ResponseRecorder recorder;
  Context c(request, recorder, base::Context::Background());
  router.Serve(c);
  EXPECT_THAT(ran, ElementsAre("first", "after:Error #01: one\nError #02: two\n     Meta: meta\n"));
  EXPECT_TRUE(c.IsAborted());
}

TEST(ChainTest, FailedWritesBecomePrivateErrors) {
  Request request;
  ResponseRecorder recorder;
  recorder.fail_writes = base::Error::New("broken pipe");
  Context c(request, recorder, base::Context::Background());
  c.JSONText(200, "{}");
  EXPECT_TRUE(c.IsAborted());
  EXPECT_EQ(c.ErrorsText(), "Error #01: broken pipe\n");
  EXPECT_EQ(recorder.headers.Get("Content-Type"), "application/json; charset=utf-8");
}

TEST(ChainTest, StreamFlushesEachStepUntilDoneOrClientGone) {
  Request request;
  ResponseRecorder recorder;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  Context c(request, recorder, ctx);
  int steps = 0;
  EXPECT_FALSE(c.Stream([&](ResponseWriter& w) {
    (void)w.Write("x");
    return ++steps < 3;
  }));
  EXPECT_EQ(recorder.body, "xxx");
  EXPECT_EQ(recorder.flushes, 3);
  cancel();
  EXPECT_TRUE(c.Stream([](ResponseWriter&) { return true; }));
}

}  // namespace
}  // namespace lib::http
