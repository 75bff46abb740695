// How many records per second the service's logger ships to a real broker when logging is all
// it does: threads log request-like records through the system logger (log file, standard
// output and the RabbitMQ hook, as in the service) as fast as they can, then shipping is stopped
// with time to drain. A full shipping queue makes logging wait, so the logging rate over many
// records is the shipping rate. With "off" for the URL nothing is shipped: the cost of logging
// alone, to set against.
//
//   bench_log_shipping AMQP_URL|off RECORDS THREADS LOG_FILE
//
// Prints "<records> <threads> <seconds logging> <seconds until drained> <records left unshipped>
// <CPU microseconds per record>" on standard error (standard output has the records).

#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "internal/remote/logs-publisher/system_log_shipping.h"
#include "lib/amqp/amqp.h"
#include "tools/logging/system-logger/system_logger.h"
#include "tools/rabbitmq/connection.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace system_logger = tools::logging::system_logger;
namespace logs_publisher = internal::remote::logs_publisher;

constexpr std::uint32_t kInfoLevel = 4;
constexpr auto kDrainLimit = std::chrono::seconds(60);

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// User and system CPU time of the whole process so far.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Ships to the broker at `url`; false (with the reason on standard error) when it cannot.
bool StartShipping(const std::string& url, const std::string& log_file) {
  auto dialled = lib::amqp::Dial({.url = url});
  if (!dialled) {
    std::fputs(("dial: " + dialled.error().Text() + "\n").c_str(), stderr);
    return false;
  }
  auto connection =
      tools::rabbitmq::NewConnection(*dialled, [url] { return lib::amqp::Dial({.url = url}); });
  logs_publisher::InitializeSystemLogger(log_file, "file-json", "bench", kInfoLevel, connection, 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: bench_log_shipping AMQP_URL|off RECORDS THREADS LOG_FILE\n", stderr);
    return 2;
  }
  const std::string url = argv[1];
  const long records = std::stol(argv[2]);
  const int threads = std::stoi(argv[3]);
  const std::string log_file = argv[4];

  if (url == "off") {
    system_logger::DefaultSystemLoggerInit(log_file, "file-json", "bench", kInfoLevel);
  } else if (!StartShipping(url, log_file)) {
    return 1;
  }
  // Shaped like the request line the HTTP front logs for every request.
  const lib::log::Entry request = system_logger::Get().Entry().WithFields(
      {{"Path", "/api/v1/info"}, {"Method", "GET"}, {"StatusCode", 200}, {"Latency", "85.2µs"}});

  const double cpu_before = CpuSeconds();
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> loggers;
  for (int t = 0; t < threads; ++t) {
    loggers.emplace_back([&, t] {
      for (long i = t; i < records; i += threads) {
        request.Infof("incoming request | StatusCode=200 | Method=GET | Path=/api/v1/info?n={}", i);
      }
    });
  }
  for (std::thread& logger : loggers) logger.join();
  const double logging = SecondsSince(start);
  const std::size_t unshipped = logs_publisher::StopLogShipping(kDrainLimit);
  const double drained = SecondsSince(start);
  const double cpu_per_record = (CpuSeconds() - cpu_before) / static_cast<double>(records) * 1e6;
  std::fputs(fmt::format("{} {} {:.3f} {:.3f} {} {:.2f}\n", records, threads, logging, drained,
                         unshipped, cpu_per_record)
                 .c_str(),
             stderr);
  return 0;
}
