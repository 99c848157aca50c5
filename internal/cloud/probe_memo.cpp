/*
 * Implements ProbeMemo with every access under mu_. Get returns the answer only while it is less
 * than kRemember old by the injectable clock, and Reset simply drops it.
 */
#include "internal/cloud/probe_memo.hpp"

#include <utility>

namespace tarnwig::cloud {

std::optional<bool> ProbeMemo::Get() {
  std::lock_guard lock(mu_);
  if (answer_ && now_() - at_ < kRemember) return answer_;
  return std::nullopt;
}

void ProbeMemo::Set(bool answer) {
  std::lock_guard lock(mu_);
  answer_ = answer;
  at_ = now_();
}

void ProbeMemo::Reset() {
  std::lock_guard lock(mu_);
  answer_.reset();
}

void ProbeMemo::SetClockForTest(Clock clock) {
  std::lock_guard lock(mu_);
  now_ = std::move(clock);
}

}  // namespace tarnwig::cloud
