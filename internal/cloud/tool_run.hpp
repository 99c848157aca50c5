// One run of a provider tool through the process runner, shaped as a runner's answer.
#pragma once

#include <chrono>
#include <cstdint>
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
// reads shares the child of an identical run (same spec, same arguments) still going when
// that run is still current (RunIsCurrent): the later call waits for it and takes a copy
// of its answer, failure included. Any other command is a change through spec.tool.
ToolRun RunTool(const ToolSpec& spec, const std::vector<std::string>& args);

// Marks that order the program's tool runs against its changes and its fresh asks: an
// answer read before either must not serve a call made after it. Thread-safe.
using RunMark = std::uint64_t;
// The mark of a run (or of a read of a tool's files) that begins now.
RunMark BeginRunMark();
// This program is changing, or has just changed, something through `tool` (a run that is
// not a read, a hand-over, a file written for the tool): noted at its start and its end.
void NoteToolChange(std::string_view tool);
// A change through `tool` for as long as it lives: noted when made and when it goes.
class ToolChange {
 public:
  explicit ToolChange(std::string tool) : tool_(std::move(tool)) { NoteToolChange(tool_); }
  ~ToolChange() { NoteToolChange(tool_); }
  ToolChange(const ToolChange&) = delete;
  ToolChange& operator=(const ToolChange&) = delete;

 private:
  std::string tool_;
};
// From now on every caller wants what the clouds say now (a refresh the user asked for,
// the refresh after a change, a fresh fetch of offers).
void AskFresh();
// Whether what a run of `tool` begun at `begun` read may still answer a call made now:
// it began after the last change through the tool and after the last fresh ask.
bool RunIsCurrent(std::string_view tool, RunMark begun);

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
