// An answer a listing can reuse for a while (a price list), kept whole and shared. An
// empty answer is not kept, so a failed run is asked again. Thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

namespace tarnwig::cloud {

template <class T>
class KeptAnswer {
 public:
  using Ptr = std::shared_ptr<const T>;
  explicit KeptAnswer(std::chrono::steady_clock::duration age) : age_(age) {}

  // The kept answer when it is younger than the age, else null.
  Ptr Get(std::chrono::steady_clock::time_point now) const {
    std::lock_guard lock(mu_);
    return kept_ && now - at_ < age_ ? kept_ : nullptr;
  }
  // Keeps answer unless it is empty; returns it shared either way.
  Ptr Keep(T answer, std::chrono::steady_clock::time_point now) {
    auto shared = std::make_shared<const T>(std::move(answer));
    if (shared->empty()) return shared;
    std::lock_guard lock(mu_);
    kept_ = shared;
    at_ = now;
    return shared;
  }

 private:
  const std::chrono::steady_clock::duration age_;
  mutable std::mutex mu_;
  Ptr kept_;
  std::chrono::steady_clock::time_point at_{};
};

}  // namespace tarnwig::cloud
