/*
 * Builds Ctrl+letter events and the trace names of events. Name adds the modifier prefix first,
 * then checks the key kinds. Rune and Paste are checked before the kNamed lookup, so the "Rune"
 * table entry is never used.
 */
#include "internal/tui/event.hpp"

#include <array>

#include "internal/tui/text.hpp"

namespace tarnwig::tui {

Event Event::Ctrl(char letter) {
  // Upper-case letters fold to lower case, so Ctrl('C') and Ctrl('c') give the same event.
  if (letter >= 'A' && letter <= 'Z') letter = char(letter - 'A' + 'a');
  // Any other character gives an empty event with Key::None.
  if (letter < 'a' || letter > 'z') return Event{};
  return Of(Key(int(Key::CtrlA) + (letter - 'a')));
}

std::string Event::Name() const {
  // The table is indexed by Key value, and its sixteen entries are None through PgUp in
  // declaration order. Any change to the enum's order must be mirrored here.
  static constexpr std::array<const char*, 16> kNamed = {"None",      "Rune",   "Enter",  "Esc", "Tab",  "Backtab",
                                                         "Backspace", "Delete", "Insert", "Up",  "Down", "Left",
                                                         "Right",     "Home",   "End",    "PgUp"};
  std::string prefix;
  if (mods & ModCtrl) prefix += "Ctrl+";
  if (mods & ModAlt) prefix += "Alt+";
  if (mods & ModShift) prefix += "Shift+";
  int k = int(key);
  if (key == Key::Rune) {
    // Control characters print as '?', so a trace line never carries raw terminal controls.
    char32_t r = (rune < 0x20 || rune == 0x7f) ? U'?' : rune;
    return prefix + "Rune[" + EncodeUtf8(std::u32string_view(&r, 1)) + "]";
  }
  // A paste ignores modifiers and shows only its byte count.
  if (key == Key::Paste) return "Paste[" + std::to_string(text.size()) + " bytes]";
  if (k < int(kNamed.size())) return prefix + kNamed[k];
  if (key == Key::PgDn) return prefix + "PgDn";
  if (k >= int(Key::F1) && k <= int(Key::F12)) return prefix + "F" + std::to_string(k - int(Key::F1) + 1);
  // A Ctrl key that also has ModCtrl set reads "Ctrl+Ctrl+C".
  if (k >= int(Key::CtrlA) && k <= int(Key::CtrlZ))
    return prefix + "Ctrl+" + std::string(1, char('A' + (k - int(Key::CtrlA))));
  return prefix + "Key[" + std::to_string(k) + "]";
}

}  // namespace tarnwig::tui
