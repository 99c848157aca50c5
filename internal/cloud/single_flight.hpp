// One run for calls that overlap: while a call of a key runs, the same key's other calls
// wait for it and take a copy of its answer instead of running again. A call that starts
// after the running one ended runs anew; nothing is kept.
#pragma once

#include <condition_variable>
#include <cstddef>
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
  template <class Fn>
  T Do(const std::string& key, Fn&& run) {
    std::unique_lock lock(mu_);
    if (auto it = calls_.find(key); it != calls_.end()) {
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
    calls_.emplace(key, call);
    lock.unlock();
    // Whatever happens, the key is free again and its waiters are woken.
    struct Finish {
      SingleFlight& self;
      const std::string& key;
      Call& call;
      std::optional<T>* answer = nullptr;
      ~Finish() {
        std::lock_guard lock(self.mu_);
        self.calls_.erase(key);
        // Only waiters need a copy; a lone call keeps its answer.
        if (answer && *answer && call.waiters > 0) call.value = **answer;
        call.done = true;
        self.cv_.notify_all();
      }
    };
    std::optional<T> answer;
    {
      Finish finish{*this, key, *call};
      answer.emplace(run());
      finish.answer = &answer;
    }
    return std::move(*answer);
  }

 private:
  struct Call {
    bool done = false;
    std::size_t waiters = 0;
    std::optional<T> value;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<Call>> calls_;
};

}  // namespace tarnwig::cloud
