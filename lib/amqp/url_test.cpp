#include "lib/amqp/url.h"

#include <gtest/gtest.h>

namespace lib::amqp {
namespace {

struct UrlCase {
  const char* url;
  const char* user;
  const char* password;
  const char* host;
  std::uint16_t port;
  const char* vhost;
  const char* host_port;
};

TEST(ParseUrlTest, ReadsEveryPart) {
  const UrlCase cases[] = {
      {"amqp://guest:guest@127.0.0.1:5681", "guest", "guest", "127.0.0.1", 5681, "/",
       "127.0.0.1:5681"},
      {"amqp://u%40x:p%2Fw%3A@broker/vh%2Fone", "u@x", "p/w:", "broker", 5672, "vh/one",
       "broker:5672"},
      {"amqp://a:b@broker/", "a", "b", "broker", 5672, "/", "broker:5672"},
      {"amqp://a:b@broker/%2f", "a", "b", "broker", 5672, "/", "broker:5672"},
      {"amqp://a:b@broker:/logs", "a", "b", "broker", 5672, "logs", "broker:5672"},
      {"amqp://a:b@[::1]:5673/v", "a", "b", "::1", 5673, "v", "[::1]:5673"},
      {"AMQP://broker", "guest", "guest", "broker", 5672, "/", "broker:5672"},
      {"amqp://", "guest", "guest", "localhost", 5672, "/", "localhost:5672"},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    auto address = ParseUrl(c.url);
    ASSERT_TRUE(address) << address.error().Text();
    EXPECT_EQ(address->user, c.user);
    EXPECT_EQ(address->password, c.password);
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(address->vhost, c.vhost);
    EXPECT_EQ(address->HostPort(), c.host_port);
  }
}

TEST(ParseUrlTest, RejectsWhatIsNoBrokerUrlWithoutShowingThePassword) {
  const char* const urls[] = {
      "http://user:s3cret@broker/",
      "amqps://user:s3cret@broker/",
      "amqp://user:s3cret@broker:99999/",
      "amqp://user:s3cret@bro ker/",
      "amqp:user:s3cret",
      "user:s3cret@broker",
  };
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    auto address = ParseUrl(url);
    ASSERT_FALSE(address);
    EXPECT_NE(address.error().Text().find("invalid AMQP URL"), std::string::npos)
        << address.error().Text();
    EXPECT_EQ(address.error().Text().find("s3cret"), std::string::npos) << address.error().Text();
  }
}

}  // namespace
}  // namespace lib::amqp
