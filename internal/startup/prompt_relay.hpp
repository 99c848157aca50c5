// The line-mode start-up's relay of tool questions. Each captured tool run has a terminal of
// its own (platform/pty_run.hpp); what a tool writes there is shown on the console whole, on
// lines of its own headed by the tool's name, while the spinner holds still; one tool is
// asked at a time, in the order they wrote; the line the user types then goes to that tool
// alone, typed blind when the tool turned its echo off. A run cut off at its time limit
// while it asks is told, what was typed for it is dropped, and the user's terminal is put
// back as it was after every question. Stopped (Ctrl-Z) and gone on, the question shows
// again, blind again if it was.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <termios.h>
#include <unistd.h>

#include "internal/platform/pty_run.hpp"
#include "internal/platform/tasks.hpp"
#include "internal/platform/unique_fd.hpp"

namespace tarnwig::startup {

// What a tool wrote on its terminal as the console shows it: every line that is not blank,
// cleaned, as "  <tool>: <line>". `asks`: the last line has no line end, so the tool waits on
// it; the text then ends there, else with a line end. Blank output gives an empty text.
struct RelayedText {
  std::string text;
  bool asks = false;
};
RelayedText FormatToolOutput(std::string_view tool, std::string_view output);

// The note for a run cut off at its limit while it asked.
std::string CutOffNote(std::string_view tool, std::chrono::milliseconds limit);

struct RelayOptions {
  int input = STDIN_FILENO;                     // the user's terminal: answers are read here
  std::function<void(std::string_view)> write;  // the console; required
  // A tool's output is shown once it has written nothing more for this long, so a question
  // written in pieces shows whole and its echo setting is the one it reads with.
  std::chrono::milliseconds quiet{50};
  std::shared_ptr<platform::TaskPool> pool = platform::Tasks();  // runs the relay; must start it
};

class PromptRelay final : public platform::RunTerminalHost {
 public:
  explicit PromptRelay(RelayOptions options);
  ~PromptRelay() override;
  PromptRelay(const PromptRelay&) = delete;
  PromptRelay& operator=(const PromptRelay&) = delete;

  void Began(std::uint64_t id, const platform::RunTerminal& terminal) override;
  void Ended(std::uint64_t id, bool cutOff) override;

  // While attached, pause is called before the relay writes to the console and resume once
  // nothing is left to ask or tell (the spinner's Pause and Resume).
  void Attach(std::function<void()> pause, std::function<void()> resume);
  // Waits until nothing is being asked or left to tell, resumes what it paused, lets go.
  void Detach();

 private:
  struct Session;
  void loop();
  void readOutput(const std::shared_ptr<Session>& s);
  void answer();
  void advance();
  void show(const std::shared_ptr<Session>& s);
  void startAsking(const std::shared_ptr<Session>& s);
  void finishAsking(bool toolGone);
  void hold();
  void wake();

  RelayOptions options_;
  platform::UniqueFd wake_;

  std::mutex mu_;  // all below
  std::condition_variable changed_;
  std::map<std::uint64_t, std::shared_ptr<Session>> sessions_;  // runs going on
  std::deque<std::shared_ptr<Session>> queue_;                  // waiting for their turn, in order
  std::shared_ptr<Session> asking_;                             // whose question is on the console
  std::optional<termios> saved_;                                // the user's terminal before a question changed it
  bool held_ = false;                                           // the blind settings are held (platform/console_stops)
  std::string question_;                                        // the line asking, shown again after a stop
  std::uint64_t continues_ = 0;                                 // the process's continues seen
  std::function<void()> pause_, resume_;
  bool paused_ = false;
  bool stop_ = false;
  std::optional<platform::Job> task_;
};

}  // namespace tarnwig::startup
