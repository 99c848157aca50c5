// Test kit of the adapter tests: a scripted command runner, a scripted console, the fake
// provider tools of tests/fakes on PATH and the fixture loader. Header-only; test binaries
// get TARNWIG_SOURCE_DIR from the build.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/cloud/provider.hpp"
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

// A runner of any adapter's seam (Runner) that answers by the joined argument list and
// records every call (joined, as argument lists, and the limit of those made with one). A
// call with no answer succeeds with okOutput when it starts with one of okPrefixes, else
// fails with "exit status 1: unexpected <args>". Calls may come from several threads; the
// records are read once they are done.
template <class Runner>
class ScriptedRunner : public Runner {
 public:
  std::map<std::string, CommandOutput> answers;
  std::vector<std::string> okPrefixes;
  std::string okOutput = "ok";
  std::vector<std::string> calls;
  std::vector<std::vector<std::string>> argv;
  std::map<std::string, std::chrono::milliseconds> limits;
  void Answer(const std::string& args, std::string out) { answers[args] = {std::move(out), std::nullopt}; }
  void FailWith(const std::string& args, std::string err) { answers[args] = {"", Error(std::move(err))}; }
  CommandOutput Run(const std::vector<std::string>& args) override {
    std::string joined = platform::JoinArgs(args);
    std::lock_guard lock(mu_);
    calls.push_back(joined);
    argv.push_back(args);
    if (auto it = answers.find(joined); it != answers.end()) return it->second;
    for (const auto& p : okPrefixes) {
      if (joined.starts_with(p)) return {okOutput, std::nullopt};
    }
    return {"", Error("exit status 1: unexpected " + joined)};
  }
  CommandOutput RunWithin(const std::vector<std::string>& args, std::chrono::milliseconds limit) override {
    {
      std::lock_guard lock(mu_);
      limits[platform::JoinArgs(args)] = limit;
    }
    return Run(args);
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& c : calls) n += c.starts_with(prefix);
    return n;
  }

 private:
  std::mutex mu_;
};

// A console that answers from a script of lines and records what it was asked to run.
// Secrets come from secrets while it holds any, then secret; with runFailure set every
// run fails with it.
class ScriptedConsole : public Console {
 public:
  std::deque<std::string> lines, secrets;
  std::string secret, printed;
  std::optional<std::string> runFailure;
  std::vector<platform::RunOptions> runs;
  std::vector<std::vector<std::string>> interactive;
  platform::RunResult runResult;
  int interactiveStatus = 0;
  std::vector<std::string> opened;
  void Print(std::string_view t) override { printed += t; }
  std::string ReadLine() override {
    if (lines.empty()) return {};
    auto l = lines.front();
    lines.pop_front();
    return l;
  }
  std::string ReadSecret() override {
    if (secrets.empty()) return secret;
    auto s = secrets.front();
    secrets.pop_front();
    return s;
  }
  // Background tasks (a token fetch) may run while the test goes on.
  [[nodiscard]] Result<platform::RunResult> Run(const platform::RunOptions& o) override {
    std::lock_guard lock(mu_);
    runs.push_back(o);
    if (runFailure) return platform::Fail(*runFailure);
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
