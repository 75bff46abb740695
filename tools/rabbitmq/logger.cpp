/*
 * Turns the logger operations into calls of one function that takes a context, a level and a text.
 * The three factories differ only in the function they supply: the caller's own, one that writes
 * to the standard log, or one that does nothing.
 */
#include "tools/rabbitmq/logger.h"

#include <utility>

#include "lib/log/standard_logger.h"

namespace tools::rabbitmq {
namespace {

using lib::log::Level;

// Every operation is one level and one message.
class EmittingLogger final : public Logger {
 public:
  using Emit = std::function<void(const base::Context&, Level, std::string_view)>;
  explicit EmittingLogger(Emit emit) : emit_(std::move(emit)) {}

  void ErrorfWithCtx(const base::Context& c, std::string_view m) override {
    emit_(c, Level::kError, m);
  }
  void InfofWithCtx(const base::Context& c, std::string_view m) override {
    emit_(c, Level::kInfo, m);
  }
  void InfolnWithCtx(const base::Context& c, std::string_view m) override {
    emit_(c, Level::kInfo, m);
  }
  void TracefWithCtx(const base::Context& c, std::string_view m) override {
    emit_(c, Level::kTrace, m);
  }
  void WarningfWithCtx(const base::Context& c, std::string_view m) override {
    emit_(c, Level::kWarning, m);
  }
  void WarninglnWithCtx(const base::Context& c, std::string_view m) override {
    emit_(c, Level::kWarning, m);
  }

 private:
  // Called on whichever thread logs, with no lock here, so a function shared between threads must
  // cope with concurrent calls.
  const Emit emit_;
};

}  // namespace

std::shared_ptr<Logger> LevelLogger(
    std::function<void(const base::Context&, Level, std::string_view)> emit) {
  return std::make_shared<EmittingLogger>(std::move(emit));
}

std::shared_ptr<Logger> DefaultLogger() {
  // The context is dropped: the standard log gets only the level and the text.
  return LevelLogger([](const base::Context&, Level level, std::string_view message) {
    lib::log::StandardLog(level, message);
  });
}

std::shared_ptr<Logger> nopLogger() {
  return LevelLogger([](const base::Context&, Level, std::string_view) {});
}

}  // namespace tools::rabbitmq
