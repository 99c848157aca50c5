// InputDecoder: turns what the terminal library reads (characters, key codes and the
// markers a terminal puts around pasted text, ESC[200~ ... ESC[201~) into events. Text
// between the markers becomes one paste event, never keys. Pure: no descriptor, no clock
// of its own (the caller passes the time of each token). One thread at a time.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "internal/tui/event.hpp"

namespace tarnwig::tui {

// One unit read from the terminal.
struct InputToken {
  enum class Kind { Char, Key, PasteBegin, PasteEnd };
  Kind kind = Kind::Char;
  char32_t ch = 0;  // Kind::Char: a character as read, controls included
  Event key;        // Kind::Key: a key the library decoded (arrows, F-keys, Esc, Alt+x)

  static InputToken Of(char32_t c) { return InputToken{Kind::Char, c, {}}; }
  static InputToken Of(Event e) { return InputToken{Kind::Key, 0, std::move(e)}; }
  static InputToken Begin() { return InputToken{Kind::PasteBegin, 0, {}}; }
  static InputToken End() { return InputToken{Kind::PasteEnd, 0, {}}; }
};

// The key a character read outside a paste stands for (Enter for CR and LF, Ctrl+letter
// for the other C0 codes), or nullopt for a control that is no key.
std::optional<Event> KeyForChar(char32_t ch);

class InputDecoder {
 public:
  using Clock = std::chrono::steady_clock;
  // Pasted text kept at most; the rest of a longer paste is dropped.
  static constexpr size_t kMaxPaste = 64 * 1024;
  // A paste cut by Drop whose end marker does not come within this long is over.
  static constexpr std::chrono::milliseconds kLostEndWait{500};

  // The event `token` completes, if any.
  std::optional<Event> Feed(const InputToken& token, Clock::time_point now);
  // The input read so far answers nothing: a paste under way yields no event (its end
  // marker may have been dropped with the bytes before it).
  void Drop(Clock::time_point now);
  bool InPaste() const { return inPaste_; }

 private:
  void Append(char32_t ch);
  bool inPaste_ = false;
  bool cut_ = false;        // the paste under way was dropped
  bool pendingCR_ = false;  // a CR ended a line; an LF right after it is the same line end
  std::string text_;
  Clock::time_point last_{};
};

}  // namespace tarnwig::tui
