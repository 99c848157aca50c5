// Reading a secret from the console. Call from the console phase only (before or
// outside the terminal UI); one reader at a time.
#pragma once

#include <string>

namespace tarnwig::platform {

// One line from stdin without its end (empty at end of input). When stdin is a terminal
// its echo is off during the read and restored on every path: return, error, and an
// interrupt or termination signal, which is then delivered as usual.
std::string ReadSecretLine();

}  // namespace tarnwig::platform
