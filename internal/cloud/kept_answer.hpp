// An answer a listing can reuse for a while (a price list), kept whole and shared. An
// empty answer is not kept, so a failed run is asked again. Thread-safe.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

#include "internal/cloud/tool_run.hpp"

namespace tarnwig::cloud {

// A fresh fetch of many regions in one go (the market's) asks the tool once: a list the
// tool gave this recently is as fresh as another run would be, and it covers every region.
inline constexpr std::chrono::seconds kFreshListAge{10};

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
  // For a call that wants what the cloud says now: the kept answer when it is younger
  // than kFreshListAge and its run of `tool` began after the last change and fresh ask.
  Ptr GetFresh(std::chrono::steady_clock::time_point now, std::string_view tool) const {
    std::lock_guard lock(mu_);
    if (!kept_ || now - at_ >= std::min<std::chrono::steady_clock::duration>(age_, kFreshListAge)) return nullptr;
    return RunIsCurrent(tool, begun_) ? kept_ : nullptr;
  }
  // Keeps answer, read by a run that began at `begun`, unless it is empty; returns it
  // shared either way.
  Ptr Keep(T answer, std::chrono::steady_clock::time_point now, RunMark begun) {
    auto shared = std::make_shared<const T>(std::move(answer));
    if (shared->empty()) return shared;
    std::lock_guard lock(mu_);
    kept_ = shared;
    at_ = now;
    begun_ = begun;
    return shared;
  }

 private:
  const std::chrono::steady_clock::duration age_;
  mutable std::mutex mu_;
  Ptr kept_;
  std::chrono::steady_clock::time_point at_{};
  RunMark begun_ = 0;
};

}  // namespace tarnwig::cloud
