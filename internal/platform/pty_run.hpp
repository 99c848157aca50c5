// Pseudo-terminals for captured runs during the line-mode start-up. A tool that asks on its
// terminal (/dev/tty: an MFA code, a "[y/N]") must not write over the program's console nor
// read the user's keys behind its back: each run gets a terminal of its own, and a host
// (the start-up's prompt relay) reads what the tool writes there and answers it.
// Standard input, output and error of the run stay as they are (null device or bytes, pipes).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "internal/platform/unique_fd.hpp"

namespace tarnwig::platform {

// One run's terminal as its host sees it.
struct RunTerminal {
  std::string tool;                    // the program's name, as the user knows it
  int master = -1;                     // what the tool writes is read here; its input is written here
  int slave = -1;                      // the tool's line settings (echo) are read here
  std::chrono::milliseconds limit{0};  // the run's time limit; 0: none
};

// Takes the runs' terminals. Called from the threads that run the tools, at any time.
class RunTerminalHost {
 public:
  virtual ~RunTerminalHost() = default;
  // A run is about to start on `terminal`; its fds stay open until Ended has returned.
  virtual void Began(std::uint64_t id, const RunTerminal& terminal) = 0;
  // The run is over and its tool gone; cutOff: it was ended at its time limit. The host
  // stops using the fds before it returns.
  virtual void Ended(std::uint64_t id, bool cutOff) = 0;
};

// While a host is set, every captured run (Run) gets a pseudo-terminal of its own as its
// controlling terminal, in a session of its own. SetCapturedRunsShareTerminal(false), the
// hand-over to the full-screen UI, lets the host go. Null: no host.
void SetRunTerminalHost(std::shared_ptr<RunTerminalHost> host);

// One run's terminal from before its child starts until End.
class RunTerminalLease {
 public:
  // Null when no host is set or no terminal can be had; the run then goes without one.
  static std::unique_ptr<RunTerminalLease> Open(const std::string& program, std::chrono::milliseconds limit);
  ~RunTerminalLease();  // End(false) when End was not called
  RunTerminalLease(const RunTerminalLease&) = delete;
  RunTerminalLease& operator=(const RunTerminalLease&) = delete;

  // The path the child opens, without O_NOCTTY, once it leads a session of its own: the
  // first terminal a session leader opens becomes its controlling one.
  const std::string& path() const { return path_; }
  // The run is over; tells the host, then closes the terminal.
  void End(bool cutOff);

 private:
  RunTerminalLease(std::shared_ptr<RunTerminalHost> host, UniqueFd master, UniqueFd slave, std::string path);
  std::shared_ptr<RunTerminalHost> host_;
  std::uint64_t id_;
  UniqueFd master_, slave_;
  std::string path_;
  bool ended_ = false;
};

}  // namespace tarnwig::platform
