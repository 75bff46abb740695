#pragma once

// A hook that keeps every record it is given as the line "level: message", for whoever wants to
// look at what was logged (tests, above all).

#include <mutex>
#include <string>
#include <vector>

#include "lib/log/entry.h"
#include "lib/log/level.h"
#include "lib/log/logger.h"

namespace lib::log::testing {

class RecordingHook final : public Hook {
 public:
  std::vector<Level> Levels() const override { return AllLevels(); }
  base::Error Fire(Entry& entry) override {
    std::lock_guard lock(mu_);
    lines_.push_back(std::string(LevelName(entry.GetLevel())) + ": " + entry.Message());
    return {};
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace lib::log::testing
