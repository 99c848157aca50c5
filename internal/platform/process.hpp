// The one child-process runner: argument vector, never a shell.
// Captured runs get stdin from the given bytes or the null device and their stdout and
// stderr through pipes read with poll; each runs in a session of its own, without the
// terminal. What stays in a run's group ends with the run; what it detached into a group
// or session of its own ends when the program quits. Console runs share the terminal.
// Thread-safe: any thread may run children at the same time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/error.hpp"
#include "internal/platform/unique_fd.hpp"

namespace tarnwig::platform {

struct RunOptions {
  std::vector<std::string> argv;                              // argv[0] is looked up on PATH
  std::optional<std::string> stdinData;                       // else the null device
  std::vector<std::pair<std::string, std::string>> extraEnv;  // added to (or replacing in) the environment
  std::chrono::milliseconds timeout{0};                       // 0: no limit; on expiry the child's group is killed
};

struct RunResult {
  std::string out;    // standard output
  std::string err;    // standard error
  int exitCode = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;     // terminating signal, 0 when it exited
  bool timedOut = false;
  // How the streams arrived: runs of (from stderr, byte count). Empty means out, then err.
  std::vector<std::pair<bool, std::size_t>> arrival;
  bool ok() const { return exitCode == 0 && signal == 0 && !timedOut; }
  // Both streams in arrival order, put together on each call (error paths, sign-in).
  // REQUIRES: out and err are as the run left them.
  std::string combined() const;
};

// Runs to completion with output captured. Fails only when the child cannot be started
// (the error names the program); a non-zero exit is a result, not an error. The run ends
// when the child exits: output still arriving then is read for a second at most, and
// what the child left running in its group is killed.
[[nodiscard]] Result<RunResult> Run(const RunOptions& options);

// Hands the text of a long answer back once it has been read, so the next long answer
// is read into memory the process already has. One buffer is kept (the larger); short
// texts are simply freed. The string is left empty.
void RecycleOutput(std::string&& text);

// Like RunInteractive, but the child's input is the null device: it writes to the console
// live and cannot be answered (installers, key generation).
[[nodiscard]] Result<int> RunOnConsoleNoInput(const std::vector<std::string>& argv,
                                              const std::vector<std::pair<std::string, std::string>>& extraEnv = {});

// Runs on the console (inherits stdin, stdout, stderr) and waits; returns the exit status
// (128 + signal when killed).
[[nodiscard]] Result<int> RunInteractive(const std::vector<std::string>& argv,
                                         const std::vector<std::pair<std::string, std::string>>& extraEnv = {});

// Starts a detached child whose outcome nobody waits for (URL opener).
[[nodiscard]] Status StartDetached(const std::vector<std::string>& argv);

// The full path of an executable regular file named `name` on PATH (empty and "." entries skipped).
std::optional<std::string> LookPath(const std::string& name);

// While true, captured runs stay in this program's process group and session, so a tool
// can prompt on the terminal and be answered: only for the line-mode start-up, before the
// full-screen UI; with a terminal host set (pty_run.hpp) each gets a terminal of its own
// instead. Such a run without a terminal of its own is in the program's group: at its end,
// what it left in that group is killed. False (the default): each one starts in a session
// of its own, and the host goes.
void SetCapturedRunsShareTerminal(bool share);

// The program is quitting: ends every child still running with its group (SIGTERM, then
// SIGKILL after a quarter second) and starts no new one. Returns within about 300 ms.
void KillRunningChildren();

// KillRunningChildren for a signal handler that ends the process right after. Takes no
// lock and allocates nothing (async-signal-safe); from here on no child is reaped, and
// one that starts is killed at once.
void KillRunningChildrenFromSignal();

// The failure of a finished run as text: "exit status 2", "signal: killed" or "timed out".
// REQUIRES: !result.ok().
Error ExitError(const RunResult& result);

// A running child whose standard output and error arrive on pipes while it runs (a sign-in
// that prints an address and waits), in a process group of its own so that it and what it
// started stop together. Its stdin is the null device. Any thread may read the pipes and
// call Stop; one thread calls Wait. The destructor stops a child still running and reaps it.
class StreamingChild {
 public:
  [[nodiscard]] static Result<std::unique_ptr<StreamingChild>> Start(const RunOptions& options);
  ~StreamingChild();
  StreamingChild(const StreamingChild&) = delete;
  StreamingChild& operator=(const StreamingChild&) = delete;
  int outFd() const { return out_.get(); }
  int errFd() const { return err_.get(); }
  // Blocks until the child has exited; exitCode and signal are filled.
  RunResult Wait();
  // SIGTERM to the group, SIGKILL a second later when the leader still runs.
  void Stop();

 private:
  StreamingChild(pid_t pid, int out, int err) : pid_(pid), out_(out), err_(err) {}
  pid_t pid_;
  UniqueFd out_, err_;
  std::mutex mu_;
  std::condition_variable exitedCv_;
  bool exited_ = false;  // reaped: the group id may be reused from here on
  RunResult result_;
};

}  // namespace tarnwig::platform
