// One run of a provider tool through the process runner, shaped as a runner's answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/cloud/failure_reason.hpp"
#include "internal/cloud/provider.hpp"
#include "internal/platform/tasks.hpp"

namespace tarnwig::cloud {

struct ToolRun {
  platform::RunResult result;  // what the child did (empty when it never started; a
                               // successful Stdout run has handed `out` to the answer)
  CommandOutput answer;
};

enum class ToolOutput { Stdout, Combined };

// What one run logs of what its tool printed, every stream and line together, and what one
// listing of many runs (pages, regions) logs of theirs: a tool that prints megabytes, or a
// listing of fifty pages every minute, must not grow the log by as much.
inline constexpr std::size_t kRunLogLimit = 4096;
inline constexpr std::size_t kListingLogLimit = 8192;

// One listing's room in the log, shared by the runs of the thread that makes it and of the
// threads it lends itself to (On). When it goes it logs, through `log`, how much output its
// runs left out. Thread-safe.
class ListingLog {
 public:
  explicit ListingLog(std::function<void(std::string_view)> log, std::size_t limit = kListingLogLimit);
  ~ListingLog();
  ListingLog(const ListingLog&) = delete;
  ListingLog& operator=(const ListingLog&) = delete;

  // The calling thread's runs draw on `listing` while this lives.
  class On {
   public:
    explicit On(ListingLog& listing);
    ~On();
    On(const On&) = delete;
    On& operator=(const On&) = delete;

   private:
    ListingLog* before_;
  };

 private:
  friend class OutputLog;
  std::size_t take(std::size_t want);
  bool spent();
  void runDone(std::size_t leftOut);

  std::function<void(std::string_view)> log_;
  On on_;
  std::mutex mu_;
  std::size_t left_;
  std::size_t runs_ = 0;
  std::size_t runsCut_ = 0;
  std::size_t bytesLeftOut_ = 0;
};

// The room one run's log lines have for its tool's output (kRunLogLimit, and the room left
// to the calling thread's listing when there is one). Every provider runner logs output
// through it.
class OutputLog {
 public:
  static constexpr std::size_t kWhole = static_cast<std::size_t>(-1);

  OutputLog();
  ~OutputLog();
  OutputLog(const OutputLog&) = delete;
  OutputLog& operator=(const OutputLog&) = delete;

  // text as a log line shows it: whole while the room lasts, else its head (never half a
  // character) and "... (N more bytes)". A text longer than `shown` bytes shows at most that
  // many, followed by "... (truncated)" when `shown` and not the room cut it.
  std::string Cut(std::string_view text, std::size_t shown = kWhole);
  // As Cut, but none when the listing's room is spent: the caller leaves the line out and
  // the listing counts it.
  std::optional<std::string> CutUnlessSpent(std::string_view text, std::size_t shown = kWhole);

 private:
  ListingLog* listing_;
  std::size_t left_ = kRunLogLimit;
  std::size_t leftOut_ = 0;
};

// Where a tool puts its verb among its command words (the arguments before the first
// option): each provider's runner knows its own tool's grammar.
using VerbAt = std::size_t (*)(const std::vector<std::string_view>& words);

// How one provider tool is run.
struct ToolSpec {
  std::string tool;
  VerbAt verbAt = nullptr;                 // null: every run is a child of its own
  ToolOutput output = ToolOutput::Stdout;  // what answer.output holds
  bool outputInError = true;               // the combined output follows the process error (and output stays empty)
  ReasonReader reason = nullptr;           // when set, the tool's reason follows the process error instead
  bool reasonInBoth = false;               // the reason is read in both streams, else in stderr
  std::vector<std::pair<std::string, std::string>> env;          // added to the child's environment
  std::chrono::milliseconds timeout = std::chrono::minutes(10);  // then the child is killed
};

// Runs `spec.tool args...` with empty stdin. answer.output is stdout or both streams; on
// failure the error is the process error, followed by ": " and the reason spec.reason reads
// in stderr (stdout when stderr is empty) or in both streams (reasonInBoth; see
// WithFailureReason), else by the combined
// output when outputInError (trailing line ends dropped); without outputInError the output
// is kept. A command that only
// reads shares the child of an identical run (same spec, same arguments) still going when
// that run is still current (RunIsCurrent): the later call waits for it and takes a copy
// of its answer, failure included. Any other command is a change through spec.tool.
ToolRun RunTool(const ToolSpec& spec, const std::vector<std::string>& args);

// The process error of a failed run alone ("exit status 1", "timed out", or why the tool
// could not start), without what the answer's error adds of the tool's words.
std::string ProcessErrorText(const ToolRun& run);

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
