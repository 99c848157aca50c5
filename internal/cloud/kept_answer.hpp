// An answer a listing can reuse for a while (a price list), kept whole and shared. An
// empty answer is not kept, so a failed run is asked again. Thread-safe.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

namespace tarnwig::cloud {

// A fresh fetch of many regions in one go (the market's) asks the tool once: a list the
// tool gave this recently is as fresh as another run would be, and it covers every region.
inline constexpr std::chrono::seconds kFreshListAge{10};

template <class T>
class KeptAnswer {
 public:
  using Ptr = std::shared_ptr<const T>;
  explicit KeptAnswer(std::chrono::steady_clock::duration age) : age_(age) {}

  // The kept answer when it is younger than the age (or than `within`, when shorter), else null.
  Ptr Get(std::chrono::steady_clock::time_point now,
          std::chrono::steady_clock::duration within = std::chrono::steady_clock::duration::max()) const {
    std::lock_guard lock(mu_);
    return kept_ && now - at_ < std::min(age_, within) ? kept_ : nullptr;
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
