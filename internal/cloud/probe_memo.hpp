// A yes/no probe answer remembered for 60 seconds (is the tool signed in?), so screens that
// ask often do not run the tool each time. Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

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

// An answer of the console start-up (the subscription it read) handed to the log-in view of
// the same start: taken once, within the probes' 60 seconds, unless a step in between
// forgot it (a sign-in). Thread-safe.
template <class T>
class HandedAnswer {
 public:
  void Keep(T answer) {
    std::lock_guard lock(mu_);
    answer_ = std::move(answer);
    at_ = now_();
  }
  std::optional<T> Take() {
    std::lock_guard lock(mu_);
    std::optional<T> out = std::exchange(answer_, std::nullopt);
    if (out && now_() - at_ >= ProbeMemo::kRemember) out.reset();
    return out;
  }
  void Forget() {
    std::lock_guard lock(mu_);
    answer_.reset();
  }
  void SetClockForTest(ProbeMemo::Clock clock) {
    std::lock_guard lock(mu_);
    now_ = std::move(clock);
  }

 private:
  std::mutex mu_;
  ProbeMemo::Clock now_ = [] { return std::chrono::steady_clock::now(); };
  std::optional<T> answer_;
  std::chrono::steady_clock::time_point at_{};
};

}  // namespace tarnwig::cloud
