// Outside text (a tool's or an API's words, names from a cloud) made safe for the terminal:
// the one cleaner every console print of such text goes through. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwig::platform {

// The bidirectional embedding, override and isolate controls (U+202A–U+202E,
// U+2066–U+2069): a terminal that applies them shows what follows in another order.
bool IsBidiControl(char32_t cp);

// Bytes of the UTF-8 encoded bidirectional control at text[i]; 0 when there is none.
std::size_t BidiControlAt(std::string_view text, std::size_t i);

// Length of the valid UTF-8 character that begins at text[i] (i < size), with its code
// point in cp; 0 when none begins there (a stray continuation byte, a cut or overlong form).
std::size_t DecodeUTF8(std::string_view text, std::size_t i, char32_t& cp);

// Index just past the escape sequence (CSI, OSC, DCS and the like) whose ESC is text[i].
std::size_t EscapeSequenceEnd(std::string_view text, std::size_t i);

// One line of outside text: escape sequences, C0 and C1 control characters, DEL, the
// bidirectional controls and invalid UTF-8 bytes are removed.
std::string SanitizeForConsole(std::string_view text);

// The same for text of several lines: line ends ("\n") and tabs stay.
std::string SanitizeLinesForConsole(std::string_view text);

}  // namespace tarnwig::platform
