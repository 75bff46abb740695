#include "tools/rabbitmq/logger.h"

#include "lib/log/level.h"
#include "lib/log/standard_logger.h"

namespace tools::rabbitmq {
namespace {

using lib::log::Level;

// Every operation is one level and one message.
class LevelLogger : public Logger {
 public:
  void ErrorfWithCtx(const base::Context& c, std::string_view m) override {
    Emit(c, Level::kError, m);
  }
  void InfofWithCtx(const base::Context& c, std::string_view m) override {
    Emit(c, Level::kInfo, m);
  }
  void InfolnWithCtx(const base::Context& c, std::string_view m) override {
    Emit(c, Level::kInfo, m);
  }
  void TracefWithCtx(const base::Context& c, std::string_view m) override {
    Emit(c, Level::kTrace, m);
  }
  void WarningfWithCtx(const base::Context& c, std::string_view m) override {
    Emit(c, Level::kWarning, m);
  }
  void WarninglnWithCtx(const base::Context& c, std::string_view m) override {
    Emit(c, Level::kWarning, m);
  }

 private:
  virtual void Emit(const base::Context& ctx, Level level, std::string_view message) = 0;
};

class StandardLogger final : public LevelLogger {
  void Emit(const base::Context&, Level level, std::string_view message) override {
    lib::log::StandardLog(level, message);
  }
};

class NopLogger final : public LevelLogger {
  void Emit(const base::Context&, Level, std::string_view) override {}
};

}  // namespace

std::shared_ptr<Logger> DefaultLogger() { return std::make_shared<StandardLogger>(); }

std::shared_ptr<Logger> nopLogger() { return std::make_shared<NopLogger>(); }

}  // namespace tools::rabbitmq
