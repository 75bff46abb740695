#include "lib/amqp/testing/test_broker.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace lib::amqp::testing {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

const std::string kScript = "bash " FILE_JSON_SOURCE_DIR "/scripts/rabbitmq.sh";

bool Ctl(const std::string& dir, const std::string& arguments) {
  const std::string command = kScript + " ctl '" + dir + "' " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace

std::string TestBrokerUrl() { return Env("FILE_JSON_TEST_AMQP_URL"); }

std::string TestBrokerHost() { return "127.0.0.1"; }

std::string TestBrokerPort() {
  const std::string url = TestBrokerUrl();
  return url.substr(url.rfind(':') + 1);
}

bool BrokerCtl(const std::string& arguments) {
  return Ctl(Env("FILE_JSON_TEST_RABBITMQ_DIR"), arguments);
}

PrivateBroker::PrivateBroker() {
  char dir[] = "/tmp/file-json-broker.XXXXXX";
  if (::mkdtemp(dir) == nullptr) return;
  dir_ = dir;
  // The script picks the port: one whose derived ports are free too.
  const std::string errors = dir_ + "/start.err";
  const std::string command = kScript + " start '" + dir_ + "' >/dev/null 2>'" + errors + "'";
  if (std::system(command.c_str()) != 0) {
    std::ifstream said(errors);
    failure_.assign(std::istreambuf_iterator<char>(said), std::istreambuf_iterator<char>());
    if (failure_.empty()) failure_ = "scripts/rabbitmq.sh start failed";
    return;
  }
  std::ifstream port(dir_ + "/port");
  if (!(port >> port_)) {
    failure_ = "scripts/rabbitmq.sh started a broker but wrote no port";
    return;
  }
  url_ = "amqp://guest:guest@127.0.0.1:" + port_;
}

PrivateBroker::~PrivateBroker() {
  if (dir_.empty()) return;
  const std::string command = kScript + " stop '" + dir_ + "' >/dev/null 2>&1";
  (void)std::system(command.c_str());
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

int PrivateBroker::Pid() const {
  std::ifstream file(dir_ + "/beam.pid");
  int pid = 0;
  file >> pid;
  return pid;
}

bool PrivateBroker::Ctl(const std::string& arguments) const {
  return testing::Ctl(dir_, arguments);
}

}  // namespace lib::amqp::testing
