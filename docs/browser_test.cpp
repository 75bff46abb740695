/*
 * Calls the handler from NewBrowserHandler directly, with no socket or router. Get builds the
 * request and fills in the route parameter by hand, runs a one-handler chain and returns what the
 * recorder captured. The tests compare those answers with files read from disk at run time, with
 * Document(), or with the fixed 404 text, so the asset directories must be present where the tests
 * run.
 */
#include "docs/browser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/json_fields.h"
#include "lib/http/request.h"
#include "lib/http/testing/recorder.h"

namespace docs {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A file that cannot be opened fails the test without stopping it, and the result is then an empty
// string. Binary mode keeps the bytes unchanged, which the PNG comparisons need.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Answer {
  lib::http::testing::ResponseRecorder response;
  std::vector<lib::http::PrivateError> errors;
};

// Runs the handler for GET /swagger<any>, as the router would.
Answer Get(const lib::http::HandlerFunc& handler, std::string any) {
  lib::http::Request request;
  request.method = "GET";
  // The target is built from a copy of the path, so this must come before the move into the route
  // parameter below.
  EXPECT_TRUE(request.SetTarget("/swagger" + any));
  Answer answer;
  lib::http::Context c(request, answer.response, base::Context::Background());
  // The context is given the address of this chain, so the chain has to stay alive until Next()
  // returns.
  const lib::http::HandlersChain chain{handler};
  c.SetHandlers(&chain, "/swagger/*any", {{"any", std::move(any)}});
  c.Next();
  answer.errors = c.Errors();
  return answer;
}

TEST(BrowserHandlerTest, ServesTheBrowserFilesByName) {
  // Both macros must expand to string literals, because the slash is added by joining adjacent
  // literals.
  const std::string kUi = SWAGGER_UI_DIR "/";
  const std::string kOwn = DOCS_SOURCE_DIR "/";
  constexpr std::string_view kHtml = "text/html; charset=utf-8";
  constexpr std::string_view kCss = "text/css; charset=utf-8";
  constexpr std::string_view kJs = "text/javascript; charset=utf-8";
  const struct {
    std::string any;
    std::string_view content_type;
    std::string file;  // what the answer must hold byte for byte
  } kCases[] = {
      {"/", kHtml, kUi + "index.html"},
      {"/index.html", kHtml, kUi + "index.html"},
      {"/index.css", kCss, kUi + "index.css"},
      {"/swagger-ui.css", kCss, kUi + "swagger-ui.css"},
      {"/swagger-ui.css.map", "application/json; charset=utf-8", kUi + "swagger-ui.css.map"},
      {"/swagger-ui-bundle.js", kJs, kUi + "swagger-ui-bundle.js"},
      {"/swagger-ui-standalone-preset.js", kJs, kUi + "swagger-ui-standalone-preset.js"},
      {"/swagger-initializer.js", kJs, kOwn + "swagger-initializer.js"},
      {"/favicon-16x16.png", "image/png", kUi + "favicon-16x16.png"},
      {"/favicon-32x32.png", "image/png", kUi + "favicon-32x32.png"},
      {"/oauth2-redirect.html", kHtml, kUi + "oauth2-redirect.html"},
      {"/oauth2-redirect.js", kJs, kUi + "oauth2-redirect.js"},
  };
  const lib::http::HandlerFunc handler = NewBrowserHandler();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.any);
    const lib::http::testing::ResponseRecorder answer = Get(handler, c.any).response;
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers.Get("Content-Type"), c.content_type);
    const std::string expected = ReadFile(c.file);
    // Without this check, a file that is missing or empty would match an empty answer.
    EXPECT_THAT(expected, Not(IsEmpty()));
    // Compared whole, but not printed: some of them are megabytes.
    EXPECT_TRUE(answer.body == expected)
        << "served " << answer.body.size() << " bytes, the file has " << expected.size();
  }
}

TEST(BrowserHandlerTest, IndexPageStartsTheBrowserOnTheDocument) {
  const lib::http::HandlerFunc handler = NewBrowserHandler();
  EXPECT_THAT(Get(handler, "/index.html").response.body, HasSubstr("swagger-initializer.js"));
  // The URL is relative to the page: from /swagger/index.html it leads to /swagger/doc.json, which
  // the handler answers with the document.
  EXPECT_THAT(Get(handler, "/swagger-initializer.js").response.body, HasSubstr("url: 'doc.json'"));
}

TEST(BrowserHandlerTest, ServesTheDocument) {
  const lib::http::testing::ResponseRecorder answer =
      Get(NewBrowserHandler(), "/doc.json").response;
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(answer.body, Document());
  // Equality with Document() would also hold for malformed text, so the syntax is checked
  // separately.
  EXPECT_TRUE(base::ParseJson(answer.body));
}

TEST(BrowserHandlerTest, AnswersNotFoundForAnythingElse) {
  const lib::http::HandlerFunc handler = NewBrowserHandler();
  // Names must match exactly: a trailing or doubled slash, other letter case, a missing extension
  // or a repeated mount prefix (target /swagger/swagger/index.html) all miss.
  for (std::string any : {"/nothing.js", "/doc.json/", "/index.html/", "//index.html",
                          "/swagger/index.html", "/INDEX.HTML", "/index", "/package.json"}) {
    SCOPED_TRACE(any);
    const lib::http::testing::ResponseRecorder answer = Get(handler, any).response;
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, "404 page not found");
  }
}

}  // namespace
}  // namespace docs
