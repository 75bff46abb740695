#pragma once

// The private broker the test run starts (scripts/rabbitmq.sh), for tests that need a real one.
// scripts/test.sh exports FILE_JSON_TEST_AMQP_URL and FILE_JSON_TEST_RABBITMQ_DIR; to run such
// tests by hand, start a broker with `scripts/rabbitmq.sh start DIR [PORT]` and export both.

#include <string>

namespace lib::amqp::testing {

// amqp://guest:guest@127.0.0.1:PORT, or empty when no broker was started for the tests.
std::string TestBrokerUrl();
std::string TestBrokerHost();
std::string TestBrokerPort();

// Runs rabbitmqctl against the test broker ("stop_app", "start_app",
// "close_all_connections why", …); true when it succeeded.
bool BrokerCtl(const std::string& arguments);

// A broker of one test's own, for outages that must not disturb other tests: started in a fresh
// folder on a free port (≈6 s), stopped by the destructor.
class PrivateBroker {
 public:
  PrivateBroker();
  ~PrivateBroker();
  PrivateBroker(const PrivateBroker&) = delete;
  PrivateBroker& operator=(const PrivateBroker&) = delete;

  bool Started() const { return !url_.empty(); }
  // Why the broker did not start, as the script said it.
  const std::string& Failure() const { return failure_; }
  const std::string& Url() const { return url_; }
  const std::string& Port() const { return port_; }
  // The broker's own process (0 when unknown), for tests that freeze it with SIGSTOP.
  int Pid() const;
  // rabbitmqctl against this broker; true when it succeeded.
  bool Ctl(const std::string& arguments) const;

 private:
  std::string dir_;
  std::string port_;
  std::string url_;
  std::string failure_;
};

}  // namespace lib::amqp::testing

// Skips the current test when no broker was started for the tests.
#define SKIP_WITHOUT_TEST_BROKER()                                          \
  do {                                                                      \
    if (::lib::amqp::testing::TestBrokerUrl().empty())                      \
      GTEST_SKIP() << "no test broker: FILE_JSON_TEST_AMQP_URL is not set"; \
  } while (false)
