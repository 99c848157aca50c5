// Handing the console to an interactive child and getting it back intact. Main thread,
// while nothing else reads the console (the terminal UI suspended).
#pragma once

#include <memory>
#include <string_view>

namespace tarnwig::platform {

// From construction to destruction the interrupt and quit keys belong to the child on
// the console: this process ignores SIGINT and SIGQUIT (children still start with the
// default dispositions). It also saves the console's line settings at construction so
// they can be applied again after a child that left the terminal raw.
class ConsoleHandOver {
 public:
  ConsoleHandOver();
  ~ConsoleHandOver();
  ConsoleHandOver(const ConsoleHandOver&) = delete;
  ConsoleHandOver& operator=(const ConsoleHandOver&) = delete;

  // Applies the saved line settings again; does nothing when stdin is no terminal.
  void RestoreLineSettings();

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// Writes text to standard output, whole.
void WriteConsole(std::string_view text);

// Reads standard input up to and including the next line end, or to end of input.
void ReadConsoleLine();

}  // namespace tarnwig::platform
