// Test kit of the adapter tests: a scripted command runner, console and HTTP client, the
// fake provider tools of tests/fakes on PATH and the fixture loader. Header-only; test
// binaries get TARNWIG_SOURCE_DIR from the build.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/cloud/provider.hpp"
#include "internal/platform/http.hpp"
#include "internal/platform/strings.hpp"
#include "internal/platform/testing.hpp"

namespace tarnwig::cloud::testkit {

// The text of tests/fixtures/<provider>/<name>; empty when missing.
inline std::string Fixture(const std::string& provider, const std::string& name) {
  std::ifstream in(std::string(TARNWIG_SOURCE_DIR) + "/tests/fixtures/" + provider + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A runner of any adapter's seam (Runner) that records every call (joined, as argument
// lists, and the limit of those made with one) and answers from, in turn: handler, the
// queued answers of the joined argument list (each taken once), its answer. A call with
// none succeeds with okOutput when it starts with one of okPrefixes, else fails with
// unansweredError, by default "exit status 1: unexpected <args>". Calls may come from
// several threads, and handler runs outside the lock so they overlap; the records are
// read once they are done.
template <class Runner>
class ScriptedRunner : public Runner {
 public:
  using Handler = std::function<std::optional<CommandOutput>(const std::vector<std::string>&)>;
  Handler handler;  // nullopt falls through to the answers
  std::map<std::string, std::deque<CommandOutput>> queued;
  std::map<std::string, CommandOutput> answers;
  std::vector<std::string> okPrefixes;
  std::string okOutput = "ok";
  std::optional<std::string> unansweredError;
  std::vector<std::string> calls;
  std::vector<std::vector<std::string>> argv;
  std::map<std::string, std::chrono::milliseconds> limits;
  void Answer(const std::string& args, std::string out, std::string stderrText = "") {
    answers[args] = {std::move(out), std::nullopt, std::move(stderrText)};
  }
  void FailWith(const std::string& args, std::string err, std::string stderrText = "") {
    answers[args] = {"", Error(std::move(err)), std::move(stderrText)};
  }
  void Queue(const std::string& args, CommandOutput out) { queued[args].push_back(std::move(out)); }
  CommandOutput Run(const std::vector<std::string>& args) override {
    std::string joined = platform::JoinArgs(args);
    {
      std::lock_guard lock(mu_);
      calls.push_back(joined);
      argv.push_back(args);
    }
    if (handler) {
      if (auto r = handler(args)) return *r;
    }
    std::lock_guard lock(mu_);
    if (auto it = queued.find(joined); it != queued.end() && !it->second.empty()) {
      CommandOutput out = std::move(it->second.front());
      it->second.pop_front();
      return out;
    }
    if (auto it = answers.find(joined); it != answers.end()) return it->second;
    for (const auto& p : okPrefixes) {
      if (joined.starts_with(p)) return {okOutput, std::nullopt};
    }
    return {"", Error(unansweredError.value_or("exit status 1: unexpected " + joined))};
  }
  CommandOutput RunWithin(const std::vector<std::string>& args, std::chrono::milliseconds limit) override {
    {
      std::lock_guard lock(mu_);
      limits[platform::JoinArgs(args)] = limit;
    }
    return Run(args);
  }
  // Safe while other calls are still running.
  int Count(const std::string& prefix) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& c : calls) n += c.starts_with(prefix);
    return n;
  }
  // Forgets the calls made so far, in both records.
  void Clear() {
    calls.clear();
    argv.clear();
  }

 private:
  mutable std::mutex mu_;
};

// A console that answers from a script of lines and records what it printed and was asked
// to run. Secrets come from secrets while it holds any, then secret. A paste takes the next
// line; with none it waits until it is given up on, takes nothing and sets abandoned. A run
// gets the answer of its joined argv in runAnswers, else runResult; with runFailure set
// every run fails with it. onPrint sees each printed text after it is recorded.
// Background tasks (a token fetch, a sign-in's readers) may print, read and run while the
// test goes on.
class ScriptedConsole : public Console {
 public:
  std::deque<std::string> lines, secrets;
  std::string secret, printed;
  std::function<void(std::string_view)> onPrint;
  std::atomic<bool> abandoned{false};
  std::optional<std::string> runFailure;
  std::vector<platform::RunOptions> runs;
  std::vector<std::vector<std::string>> interactive;
  std::map<std::string, platform::RunResult> runAnswers;
  platform::RunResult runResult;
  int interactiveStatus = 0;
  std::vector<std::string> opened;
  void Print(std::string_view t) override {
    {
      std::lock_guard lock(mu_);
      printed += t;
    }
    if (onPrint) onPrint(t);
  }
  std::string ReadLine() override {
    std::lock_guard lock(mu_);
    return takeLine().value_or("");
  }
  std::string ReadSecret() override {
    std::lock_guard lock(mu_);
    if (secrets.empty()) return secret;
    auto s = secrets.front();
    secrets.pop_front();
    return s;
  }
  std::optional<std::string> ReadPaste(const std::function<bool()>& stop) override {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (auto l = takeLine()) return l;
      }
      if (stop()) {
        abandoned = true;
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  [[nodiscard]] Result<platform::RunResult> Run(const platform::RunOptions& o) override {
    std::lock_guard lock(mu_);
    runs.push_back(o);
    if (runFailure) return platform::Fail(*runFailure);
    if (auto it = runAnswers.find(platform::JoinArgs(o.argv)); it != runAnswers.end()) return it->second;
    return runResult;
  }
  [[nodiscard]] Result<int> RunInteractive(const std::vector<std::string>& argv,
                                           const std::vector<std::pair<std::string, std::string>>&) override {
    interactive.push_back(argv);
    if (runFailure) return platform::Fail(*runFailure);
    return interactiveStatus;
  }
  void OpenBrowser(const std::string& url) override { opened.push_back(url); }

 private:
  // REQUIRES: mu_ held.
  std::optional<std::string> takeLine() {
    if (lines.empty()) return std::nullopt;
    auto l = lines.front();
    lines.pop_front();
    return l;
  }
  std::mutex mu_;
};

// An HTTP client that answers by the address's query (the text after its '?') from pages,
// else with answer when set, else fails with "no such page <query>"; it records every
// request. Requests may come from several threads, each answered after delay.
class ScriptedHTTP : public platform::HTTPClient {
 public:
  std::map<std::string, Result<platform::HTTPResponse>> pages;
  std::optional<platform::HTTPResponse> answer;
  std::vector<platform::HTTPRequest> requests;
  std::chrono::milliseconds delay{0};
  void Page(const std::string& query, long status, std::string body) {
    pages.insert_or_assign(query, platform::HTTPResponse{status, std::move(body)});
  }
  [[nodiscard]] Result<platform::HTTPResponse> Get(const platform::HTTPRequest& r) override {
    {
      std::lock_guard lock(mu_);
      requests.push_back(r);
    }
    if (delay.count()) std::this_thread::sleep_for(delay);
    const auto mark = r.url.find('?');
    const std::string query = mark == std::string::npos ? "" : r.url.substr(mark + 1);
    std::lock_guard lock(mu_);
    if (auto it = pages.find(query); it != pages.end()) return it->second;
    if (answer) return *answer;
    return platform::Fail("no such page " + query);
  }

 private:
  std::mutex mu_;
};

// Puts tests/fakes first on PATH for the object's life.
class FakeToolsOnPath {
 public:
  FakeToolsOnPath() : path_(std::string(TARNWIG_SOURCE_DIR) + "/tests/fakes") {}

 private:
  platform::PathPrefix path_;
};

// A shell script installed as the tool `name` in a fresh folder put first on PATH, both
// removed with the object.
class ScriptToolOnPath {
 public:
  ScriptToolOnPath(const std::string& name, const std::string& script) : dir_("tarnwig-tool-" + name) {
    std::ofstream(dir_.path() / name) << "#!/bin/sh\n" << script;
    std::filesystem::permissions(dir_.path() / name, std::filesystem::perms::owner_all);
    path_.emplace(dir_.path().string());
  }

 private:
  platform::TempDir dir_;
  std::optional<platform::PathPrefix> path_;  // goes first, before the folder
};

}  // namespace tarnwig::cloud::testkit
