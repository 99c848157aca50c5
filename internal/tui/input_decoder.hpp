// InputDecoder: turns the bytes a terminal sends into events: UTF-8 characters, the keys
// of escape sequences (the terminal's own key strings, given by the caller, and the usual
// CSI and SS3 forms), and text the terminal marks as pasted (ESC[200~ ... ESC[201~), which
// becomes one paste event, never keys. Pure: no descriptor and no clock of its own; the
// caller passes the time of each read and calls again with no bytes once Deadline() is
// reached. One thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/tui/event.hpp"

namespace tarnwig::tui {

// The key a character read outside a paste stands for (Enter for CR and LF, Ctrl+letter
// for the other C0 codes), or nullopt for a control that is no key.
std::optional<Event> KeyForChar(char32_t ch);

class InputDecoder {
 public:
  using Clock = std::chrono::steady_clock;
  // Pasted text kept at most; the rest of a longer paste is dropped.
  static constexpr size_t kMaxPaste = 64 * 1024;
  // A lone ESC with nothing after it for this long is the Esc key.
  static constexpr std::chrono::milliseconds kEscDelay{25};
  // A paste, or a paste marker, with no byte for this long is over, whether or not its
  // end marker came; the bytes after that are keys again.
  static constexpr std::chrono::milliseconds kPasteSilence{500};
  // Bytes that follow a paste's end marker within this long belong to the paste.
  static constexpr std::chrono::milliseconds kPasteTail{100};
  // A character cut between reads waits this long for its other bytes.
  static constexpr std::chrono::milliseconds kSplitCharWait{500};

  // A key string of the terminal (starting with ESC), matched before the usual forms.
  void AddKey(std::string bytes, Event key);
  // Decodes `bytes` read at `now` (none: only the time moved on) and appends the events
  // they, or the silence before them, complete.
  void Feed(std::string_view bytes, Clock::time_point now, std::vector<Event>& out);
  // When the decoder must be fed again, with no bytes if none came, or nullopt.
  std::optional<Clock::time_point> Deadline() const;
  // The input read so far answers nothing: a part read of a key is forgotten, and a
  // paste under way yields no event (the rest of it is still taken as pasted).
  void Drop(Clock::time_point now);
  // Forgets everything under way, as at the start.
  void Reset();
  bool InPaste() const { return inPaste_; }

 private:
  struct Utf8 {
    char32_t cp = 0;
    int need = 0;                  // continuation bytes still to come
    uint8_t lo = 0x80, hi = 0xbf;  // the range of the next one
    bool Busy() const { return need > 0; }
  };
  enum class Step { Done, More, Bad };

  void Expire(Clock::time_point now, std::vector<Event>& out);
  void KeyByte(unsigned char b, Clock::time_point now, std::vector<Event>& out);
  void EscByte(unsigned char b, Clock::time_point now, std::vector<Event>& out);
  void PasteByte(unsigned char b);
  void PasteText(unsigned char b);
  void Append(char32_t ch);
  void BeginPaste();
  void EndPaste(std::vector<Event>& out);
  static Step Utf8Step(Utf8& u, unsigned char b, char32_t& cp);
  std::optional<Event> Known(std::string_view seq) const;
  bool KnownPrefix(std::string_view seq) const;

  std::vector<std::pair<std::string, Event>> keys_;
  std::string esc_;                           // an escape sequence under way, from its ESC
  bool escLong_ = false;                      // it outgrew esc_, which holds its start
  bool replay_ = false;                       // esc_ went on from an ESC already taken as the Esc key
  bool dropEsc_ = false;                      // esc_ began before a Drop: the key it makes is dropped
  std::optional<Clock::time_point> lateEsc_;  // when an ESC was taken as the Esc key
  Utf8 utf8_;                                 // a character under way
  bool alt_ = false;                          // it came after an ESC
  bool inPaste_ = false;
  bool cut_ = false;        // the paste under way was dropped
  bool endSeen_ = false;    // its end marker came
  bool pendingCR_ = false;  // a CR ended a line; an LF right after it is the same line end
  std::string text_;
  Clock::time_point last_{};  // when the last byte came
};

}  // namespace tarnwig::tui
