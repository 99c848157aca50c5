// A yes/no probe answer remembered for 60 seconds (is the tool signed in?), so screens that
// ask often do not run the tool each time. Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace tarnwig::cloud {

class ProbeMemo {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kRemember{60};

  // The answer set less than 60 s ago, if any.
  std::optional<bool> Get();
  void Set(bool answer);
  // Forgets the answer (after a sign-in).
  void Reset();
  void SetClockForTest(Clock clock);

 private:
  std::mutex mu_;
  Clock now_ = [] { return std::chrono::steady_clock::now(); };
  std::optional<bool> answer_;
  std::chrono::steady_clock::time_point at_{};
};

}  // namespace tarnwig::cloud
