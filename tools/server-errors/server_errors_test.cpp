/*
 * Pins the text and JSON forms of a service error, and checks that the record can be recovered
 * from a wrapped chain. Whole strings are compared, so a change to punctuation, key order or
 * escaping fails here.
 */
#include "tools/server-errors/server_errors.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tools::server_errors {
namespace {

TEST(ServiceErrorTest, TextShowsTheSourceErrorOnlyWhenThereIsOne) {
  ServiceError plain{.Type = kBadGateway,
                     .Title = "Bad gateway",
                     .Message = "file-storage can't be reached",
                     .HttpCode = 502};
  EXPECT_EQ(plain.Error(), "[bad gateway] - Bad gateway: file-storage can't be reached");

  // A copy, so that the two expected texts differ by the source error alone.
  ServiceError with_source = plain;
  with_source.SourceError = base::Wrap(base::Error::New("refused"), "dial failed");
  EXPECT_EQ(with_source.Error(),
            "[bad gateway] - Bad gateway: file-storage can't be reached, error: dial failed: "
            "refused");
}

TEST(ServiceErrorTest, FoundThroughWrappersAndShownInTheChainText) {
  const base::Error source = base::Error::New("bad column");
  const base::Error err =
      base::Wrap(base::Wrap(NewBadRequest("invalid json format", source), "inner"), "outer");
  // The record sits under two wrappers, "outer" and "inner", and the lookup has to pass both.
  const ServiceError* found = err.As<ServiceError>();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Type, kBadRequest);
  EXPECT_EQ(found->Title, "Bad request");
  EXPECT_EQ(found->HttpCode, 400);
  EXPECT_TRUE(found->SourceError.SameAs(source));
  EXPECT_TRUE(found->Errors.json.empty());
  EXPECT_EQ(err.Text(),
            "outer: inner: [bad request] - Bad request: invalid json format, error: bad column");
  // A chain without a service error gives null, so the pointer must be tested before use.
  EXPECT_EQ(base::Error::New("plain").As<ServiceError>(), nullptr);
}

TEST(ServiceErrorTest, OwnJsonFormHasItsKeysInMemberOrder) {
  // Errors is not set here, so it is written as null. The source error is written as {}, which
  // keeps its text "x" out of the JSON.
  ServiceError error{.Type = kInternalServerError,
                     .Title = "Internal server error",
                     .Message = "unhandled <server> error",
                     .HttpCode = 500,
                     .SourceError = base::Error::New("x")};
  EXPECT_EQ(base::ToJson(error),
            R"({"code":"internal server error","Title":"Internal server error",)"
            R"("Message":"unhandled \u003cserver\u003e error","HttpCode":500,"SourceError":{},)"
            R"("Errors":null})");
  // With no source error the member becomes null, not the {} of one that is set.
  error.SourceError = {};
  // The map sorts its keys, so "a" is encoded before "b" although "b" is listed first. The encoded
  // text is then embedded as an object, not as a quoted string.
  error.Errors = {base::ToJson(std::map<std::string, ValidationErrorField>{
      {"b", {"b", "gt", "1"}}, {"a", {"a", "required", ""}}})};
  EXPECT_EQ(
      base::ToJson(error),
      R"({"code":"internal server error","Title":"Internal server error",)"
      R"("Message":"unhandled \u003cserver\u003e error","HttpCode":500,"SourceError":null,)"
      R"("Errors":{"a":{"key":"required","condition":""},"b":{"key":"gt","condition":"1"}}})");
}

TEST(ValidationErrorFieldTest, NamespaceIsNotSerialised) {
  EXPECT_EQ(base::ToJson(ValidationErrorField{"items.2.name", "gt", "0"}),
            R"({"key":"gt","condition":"0"})");
}

}  // namespace
}  // namespace tools::server_errors
