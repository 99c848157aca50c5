/*
 * Runs provider tools as child processes, decides when an identical read may share a run already
 * going, and rations how much tool output reaches the log. RunTool sorts a call with ReadsOnly. A
 * change runs directly inside a ToolChange. A read goes through one process-wide SingleFlight
 * keyed by RunKey, which uses BeginRunMark and RunIsCurrent so that a run begun before a later
 * change or fresh ask serves no new caller. One atomic counter orders every mark, and the per-tool
 * change marks and the fresh-ask mark are read and written under gChangesMu. An OutputLog draws on
 * the ListingLog that its thread's tListing points to when it is made.
 */
#include "internal/cloud/tool_run.hpp"

#include <array>
#include <atomic>
#include <map>
#include <mutex>

#include "internal/cloud/single_flight.hpp"
#include "internal/platform/format.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {

namespace {

// Besides the eight exact verbs, any verb starting with describe-, list- or get- counts as a read,
// so "list-types" reads while "poweron" or "create" does not.
bool IsReadVerb(std::string_view verb) {
  static constexpr std::array<std::string_view, 8> kVerbs = {"list", "show",   "get",    "get-value",
                                                             "info", "active", "exists", "describe"};
  for (auto v : kVerbs)
    if (verb == v) return true;
  return verb.starts_with("describe-") || verb.starts_with("list-") || verb.starts_with("get-");
}

// Lengths first, so no two lists of texts give the same key.
void AddToKey(std::string& key, std::string_view part) {
  // For example, the parts "ab","c" give "2:ab1:c" while "a","bc" give "1:a2:bc".
  key += std::to_string(part.size());
  key += ':';
  key += part;
}

// The key holds every spec field that can change what the child prints or how the answer is
// shaped. verbAt is left out because it only decides whether a call may share. Env entries are
// added in their given order, so the same entries in another order give another key.
std::string RunKey(const ToolSpec& spec, const std::vector<std::string>& args) {
  std::string key;
  AddToKey(key, spec.tool);
  key += spec.output == ToolOutput::Stdout ? 'o' : 'c';
  key += spec.outputInError ? 'e' : '-';
  key += spec.reason ? (spec.reasonInBoth ? 'R' : 'r') : '-';
  key += std::to_string(spec.timeout.count());
  // The bar ends the timeout's digits: without it, timeout 60000 with a first argument of length
  // 12 would read like timeout 600001 with one of length 2.
  key += '|';
  for (const auto& a : args) AddToKey(key, a);
  key += '|';
  for (const auto& [name, value] : spec.env) {
    AddToKey(key, name);
    AddToKey(key, value);
  }
  return key;
}

// Declared here so RunTool can call it before its definition further down.
ToolRun RunOnce(const ToolSpec& spec, const std::vector<std::string>& args);

// One counter orders every mark, so "began after" never ties.
std::atomic<RunMark> gMarks{0};
// Zero until the first AskFresh; marks start at 1, so runs begun before any fresh ask pass the
// check in RunIsCurrent.
std::atomic<RunMark> gFreshAsk{0};
std::mutex gChangesMu;
std::map<std::string, RunMark, std::less<>>& Changes() {
  // The map is allocated once and never deleted. std::less<> lets find() take the string_view
  // without building a string.
  static auto& changes = *new std::map<std::string, RunMark, std::less<>>;
  return changes;
}

}  // namespace

// Pre-increment makes the first mark 1, above the starting value of gFreshAsk.
RunMark BeginRunMark() { return ++gMarks; }

void NoteToolChange(std::string_view tool) {
  std::lock_guard lock(gChangesMu);
  auto& changes = Changes();
  // The change's mark comes from the same counter as run marks, so a run whose BeginRunMark
  // follows this call compares strictly above it.
  const RunMark now = ++gMarks;
  if (auto it = changes.find(tool); it != changes.end())
    it->second = now;
  else
    changes.emplace(std::string(tool), now);
}

void AskFresh() {
  // Taken and stored under the changes' lock, so a later mark is always above it.
  std::lock_guard lock(gChangesMu);
  gFreshAsk = ++gMarks;
}

// Example: a run begun at mark 5 after a change noted at 7 gives 5 > 7, false, so it is not
// current; one begun at 9 is. A tool with no noted change is current unless a fresh ask came at or
// after its mark.
bool RunIsCurrent(std::string_view tool, RunMark begun) {
  std::lock_guard lock(gChangesMu);
  if (begun <= gFreshAsk) return false;
  auto& changes = Changes();
  auto it = changes.find(tool);
  return it == changes.end() || begun > it->second;
}

// Only the words before the first option reach verbAt. For {"server","list","-o","json"} it sees
// {"server","list"}, and an index of 1 gives "list", a read. No verbAt, a leading option (no words
// at all) or an index past the words all count as a change.
bool ReadsOnly(const ToolSpec& spec, const std::vector<std::string>& args) {
  if (!spec.verbAt) return false;
  std::vector<std::string_view> words;
  for (const auto& a : args) {
    if (a.starts_with("-")) break;
    words.push_back(a);
  }
  if (words.empty()) return false;
  const std::size_t at = spec.verbAt(words);
  return at < words.size() && IsReadVerb(words[at]);
}

ToolRun RunTool(const ToolSpec& spec, const std::vector<std::string>& args) {
  if (!ReadsOnly(spec, args)) {
    // Noted at both ends: a read that began while the change ran may have seen either side.
    ToolChange change(spec.tool);
    return RunOnce(spec, args);
  }
  // Allocated once, never deleted, and shared by every spec and thread; RunKey keeps different
  // specs and arguments apart.
  static SingleFlight<ToolRun>& flights = *new SingleFlight<ToolRun>;
  // Per the header, a later caller with the same key waits for the run still going and takes a
  // copy of its answer, as long as RunIsCurrent accepts that run's begin mark.
  return flights.Do(
      RunKey(spec, args), [] { return BeginRunMark(); }, [&](RunMark begun) { return RunIsCurrent(spec.tool, begun); },
      [&] { return RunOnce(spec, args); });
}

namespace {

ToolRun RunOnce(const ToolSpec& spec, const std::vector<std::string>& args) {
  const ToolOutput output = spec.output;
  const bool outputInError = spec.outputInError;
  platform::RunOptions o;
  o.argv.reserve(args.size() + 1);
  o.argv.push_back(spec.tool);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.extraEnv = spec.env;
  o.timeout = spec.timeout;
  ToolRun run;
  auto r = platform::Run(o);
  // A child that never started leaves result as default-built and sets only the answer's error.
  if (!r) {
    run.answer.error = r.error();
    return run;
  }
  run.result = std::move(*r);
  // The answer takes the one copy of a large listing; the error needs the combined text.
  auto take = [&] { return output == ToolOutput::Stdout ? std::move(run.result.out) : run.result.combined(); };
  if (run.result.ok()) {
    run.answer.output = take();
    return run;
  }
  Error e = platform::ExitError(run.result);
  // Failure text priority: the reason reader first, then the combined output when outputInError,
  // else the bare process error. The reason is read in both streams with reasonInBoth, otherwise
  // in stderr, or in stdout when stderr is empty.
  if (spec.reason) {
    const std::string both = spec.reasonInBoth ? run.result.combined() : std::string();
    e = WithFailureReason(e,
                          spec.reasonInBoth        ? both
                          : run.result.err.empty() ? run.result.out
                                                   : run.result.err,
                          spec.reason);
  } else if (outputInError) {
    std::string all = run.result.combined();
    std::string_view text = all;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    e = Error(e.what() + ": " + std::string(text), e.code());
  }
  run.answer.error = std::move(e);
  // Without outputInError, the output is kept even on failure. It is copied here because result
  // still holds it.
  if (!outputInError) run.answer.output = output == ToolOutput::Stdout ? run.result.out : run.result.combined();
  return run;
}

}  // namespace

std::string ProcessErrorText(const ToolRun& run) {
  const auto& r = run.result;
  // A result with exit code -1, no signal and no timeout returns the answer's error, or empty
  // without one. Any other result rebuilds the process error from the result alone, without the
  // tool's words that RunOnce appended.
  if (r.exitCode == -1 && r.signal == 0 && !r.timedOut) return run.answer.error ? run.answer.error->what() : "";
  return platform::ExitError(r).what();
}

namespace {

// The listing that OutputLogs made on this thread draw on; null when none is On.
thread_local ListingLog* tListing = nullptr;

}  // namespace

ListingLog::ListingLog(std::function<void(std::string_view)> log, std::size_t limit)
    : log_(std::move(log)), on_(*this), left_(limit) {}

ListingLog::~ListingLog() {
  std::lock_guard lock(mu_);
  // Nothing is logged when no run left anything out.
  if (bytesLeftOut_ == 0 || !log_) return;
  log_(platform::Sprintf("Left out of the log: %d bytes of output from %d of this listing's %d runs", bytesLeftOut_,
                         runsCut_, runs_));
}

// Each On saves the pointer it replaces and restores it when it goes, so nested listings unwind
// back to the outer one.
ListingLog::On::On(ListingLog& listing) : before_(tListing) { tListing = &listing; }
ListingLog::On::~On() { tListing = before_; }

std::size_t ListingLog::take(std::size_t want) {
  std::lock_guard lock(mu_);
  // The grant is capped by what remains: with 100 bytes left, asking for 4000 grants 100 and
  // leaves 0.
  want = std::min(want, left_);
  left_ -= want;
  return want;
}

bool ListingLog::spent() {
  std::lock_guard lock(mu_);
  return left_ == 0;
}

// Every run is counted, but a run counts as cut, and adds to the bytes left out, only when it left
// something out.
void ListingLog::runDone(std::size_t leftOut) {
  std::lock_guard lock(mu_);
  ++runs_;
  if (leftOut == 0) return;
  ++runsCut_;
  bytesLeftOut_ += leftOut;
}

// The listing is captured at construction, so this OutputLog must not outlive the ListingLog it
// found.
OutputLog::OutputLog() : listing_(tListing) {}

OutputLog::~OutputLog() {
  if (listing_) listing_->runDone(leftOut_);
}

// Example with a fresh 4096-byte room: a 3000-byte text is shown whole. A second 3000-byte text
// gets want 1096, keeps 1096 bytes and ends with "... (1904 more bytes)".
std::string OutputLog::Cut(std::string_view text, std::size_t shown) {
  std::size_t want = std::min({text.size(), shown, left_});
  if (listing_) want = listing_->take(want);
  // byShown is true when `shown`, not the room, was the binding limit.
  const bool byShown = text.size() > shown && want == shown;
  // CutUTF8 may back off to a character boundary: for 499 'a' then "é" and shown 500, 499 bytes
  // are kept. Only the kept bytes leave this run's room.
  const std::size_t keep = platform::CutUTF8(text, want).size();
  left_ -= std::min(left_, keep);
  if (keep == text.size()) return std::string(text);
  leftOut_ += text.size() - keep;
  if (byShown) return std::string(text.substr(0, keep)) + "... (truncated)";
  return platform::Sprintf("%s... (%d more bytes)", std::string(text.substr(0, keep)), text.size() - keep);
}

std::optional<std::string> OutputLog::CutUnlessSpent(std::string_view text, std::size_t shown) {
  // Empty text is never dropped. Dropped bytes are reported to the listing by runDone when this
  // OutputLog goes.
  if (listing_ && !text.empty() && listing_->spent()) {
    leftOut_ += text.size();
    return std::nullopt;
  }
  return Cut(text, shown);
}

}  // namespace tarnwig::cloud
