// One run for calls that overlap: while a call of a key runs, the same key's other calls
// may wait for it and take a copy of its answer instead of running again. Each call is
// numbered when it begins; a later call joins it only when the caller's test of that
// number passes (the answer is still as new as the caller needs), else it runs anew and
// becomes the key's call. A call that starts after the running one ended runs anew;
// nothing is kept.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tarnwig::cloud {

template <class T>
class SingleFlight {
 public:
  // mark(): the number of a call that begins now; current(n): whether a call begun at n
  // may answer this one. Both are called under the flight's lock.
  template <class Fn, class Mark, class Current>
  T Do(const std::string& key, Mark&& mark, Current&& current, Fn&& run) {
    std::unique_lock lock(mu_);
    if (auto it = calls_.find(key); it != calls_.end() && current(it->second->begun)) {
      std::shared_ptr<Call> call = it->second;
      ++call->waiters;
      cv_.wait(lock, [&] { return call->done; });
      // The running call threw: this one asks for itself.
      if (!call->value) {
        lock.unlock();
        return run();
      }
      return *call->value;
    }
    auto call = std::make_shared<Call>();
    call->begun = mark();
    // An older call of the key still running is too old to join: it ends on its own.
    calls_[key] = call;
    lock.unlock();
    // Whatever happens, the key is free again and its waiters are woken.
    struct Finish {
      SingleFlight& self;
      const std::string& key;
      const std::shared_ptr<Call>& call;
      std::optional<T>* answer = nullptr;
      ~Finish() {
        std::lock_guard lock(self.mu_);
        if (auto it = self.calls_.find(key); it != self.calls_.end() && it->second == call) self.calls_.erase(it);
        // Only waiters need a copy; a lone call keeps its answer.
        if (answer && *answer && call->waiters > 0) call->value = **answer;
        call->done = true;
        self.cv_.notify_all();
      }
    };
    std::optional<T> answer;
    {
      Finish finish{*this, key, call};
      answer.emplace(run());
      finish.answer = &answer;
    }
    return std::move(*answer);
  }

 private:
  struct Call {
    std::uint64_t begun = 0;
    bool done = false;
    std::size_t waiters = 0;
    std::optional<T> value;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<Call>> calls_;
};

}  // namespace tarnwig::cloud
