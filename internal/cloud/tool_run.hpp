// One run of a provider tool through the process runner, shaped as a runner's answer.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/cloud/provider.hpp"
#include "internal/platform/tasks.hpp"

namespace tarnwig::cloud {

struct ToolRun {
  platform::RunResult result;  // what the child did (empty when it never started; a
                               // successful Stdout run has handed `out` to the answer)
  CommandOutput answer;
};

enum class ToolOutput { Stdout, Combined };

// Where a tool puts its verb among its command words (the arguments before the first
// option): each provider's runner knows its own tool's grammar.
using VerbAt = std::size_t (*)(const std::vector<std::string_view>& words);

// How one provider tool is run.
struct ToolSpec {
  std::string tool;
  VerbAt verbAt = nullptr;                 // null: every run is a child of its own
  ToolOutput output = ToolOutput::Stdout;  // what answer.output holds
  bool outputInError = true;               // the combined output follows the process error (and output stays empty)
  std::vector<std::pair<std::string, std::string>> env;          // added to the child's environment
  std::chrono::milliseconds timeout = std::chrono::minutes(10);  // then the child is killed
};

// Runs `spec.tool args...` with empty stdin. answer.output is stdout or both streams; on
// failure the error is the process error, followed by ": " and the combined output when
// outputInError (trailing line ends dropped), else the output is kept. A command that only
// reads shares the child of an identical run (same spec, same arguments) still going: the
// later call waits for it and takes a copy of its answer, failure included.
ToolRun RunTool(const ToolSpec& spec, const std::vector<std::string>& args);

// Whether `spec.tool args...` only reads: the verb spec.verbAt names is a list, show, get,
// describe, info... Without verbAt, or with any other verb, it counts as changing something.
bool ReadsOnly(const ToolSpec& spec, const std::vector<std::string>& args);

// A runner's Begin: run() starts now on a task of the pool; calling the result waits for
// it and hands what it gave to take(), which logs and shapes the answer. A call never made
// is waited for, with nothing taken, when the result is dropped: no run outlives its caller.
template <class Ran>
std::function<CommandOutput()> BeginOnPool(platform::TaskPool& pool, std::function<Ran()> run,
                                           std::function<CommandOutput(Ran)> take) {
  struct Pending {
    Ran ran;
    std::optional<platform::Job> job;  // last, so it is waited for before `ran` goes
  };
  auto pending = std::make_shared<Pending>();
  pending->job.emplace(pool, [p = pending.get(), run = std::move(run)] { p->ran = run(); });
  return [pending, take = std::move(take)] {
    pending->job->Wait();
    return take(std::move(pending->ran));
  };
}

}  // namespace tarnwig::cloud
