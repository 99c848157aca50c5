// Pure text rules of the console start-up: cleaning outside text for the terminal,
// byte and column cuts that never split a UTF-8 character, and the answer rules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/platform/outside_text.hpp"

namespace tarnwig::startup {

// Outside text made safe for the terminal: the cleaner every console print of it shares.
using platform::SanitizeForConsole;

// Longer than maxBytes: the first keepBytes bytes, backed up to a whole UTF-8 character,
// and "...". Otherwise the text itself.
std::string ShortenBytes(std::string_view text, std::size_t maxBytes, std::size_t keepBytes);

// Number of code points (UTF-8 lead bytes) in text.
std::size_t CountCodePoints(std::string_view text);

// Longer than maxPoints code points: the first keepPoints and "...". Otherwise the text.
std::string ShortenCodePoints(std::string_view text, std::size_t maxPoints, std::size_t keepPoints);

// The line cut to `columns` characters (code points, one column each as in the start-up's
// own texts). Escape sequences are kept wherever they stand, so a colour switched on before
// the cut is still switched off after it.
std::string CutToColumns(std::string_view line, std::size_t columns);

enum class InstallAnswer { Neither, Install, DontAskAgain };

// The answer rules, each on a whole console line of which only the first word counts.
// Install offer: "y"/"yes" install, "d"/"dont"/"don't" never ask again, any case.
InstallAnswer ParseInstallAnswer(std::string_view line);
// Sign-in offer: "y"/"yes", any case.
bool ParseAuthAnswer(std::string_view line);
// The SSH-key question: only exactly "y" or "Y" ("yes" is no).
bool ParseKeyAnswer(std::string_view line);

}  // namespace tarnwig::startup
