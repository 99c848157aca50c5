// Reading a secret from the console, and putting the console back from a signal handler.
// Call from the console phase only (before or outside the terminal UI); one reader at a time.
#pragma once

#include <string>

namespace tarnwig::platform {

// One line from stdin without its end (empty at end of input). When stdin is a terminal
// its echo is off during the read and restored on every path: return, error, and an
// interrupt or termination signal, which then goes on to the handler that was there before;
// a stop gives it back for the while (platform/console_stops.hpp).
std::string ReadSecretLine();

// Keeps the console's line settings as they are now for RestoreConsoleFromSignal. Main
// thread, first thing in main, before any signal handler that restores them is armed.
void KeepConsoleForSignals();

// Async-signal-safe: colours and paste marking off and the kept line settings back, for a handler that ends
// the process. The settings only while this process is in the terminal's foreground.
void RestoreConsoleFromSignal();

}  // namespace tarnwig::platform
