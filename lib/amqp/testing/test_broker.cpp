#include "lib/amqp/testing/test_broker.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/scoped_fd.h"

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

// A port nobody listens on now, below the range where the broker's derived ports would overflow.
int FreePort() {
  std::minstd_rand random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    base::ScopedFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(20000 + random() % 20000));
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      return ntohs(address.sin_port);
    }
  }
  return 0;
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
  port_ = std::to_string(FreePort());
  const std::string command = kScript + " start '" + dir_ + "' " + port_ + " >/dev/null 2>&1";
  if (std::system(command.c_str()) == 0) url_ = "amqp://guest:guest@127.0.0.1:" + port_;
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
