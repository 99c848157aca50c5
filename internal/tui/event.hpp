// Key events as the widgets see them. Ctrl-C is an ordinary key (the terminal is raw).
#pragma once

#include <cstdint>
#include <string>

namespace tarnwig::tui {

enum class Key : uint16_t {
  None,
  Rune,  // a printable character in Event::rune
  Enter,
  Esc,
  Tab,
  Backtab,
  Backspace,
  Delete,
  Insert,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PgUp,
  PgDn,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  // Ctrl+letter. Ctrl-H, Ctrl-I and Ctrl-M arrive as Backspace, Tab and Enter.
  CtrlA,
  CtrlB,
  CtrlC,
  CtrlD,
  CtrlE,
  CtrlF,
  CtrlG,
  CtrlH,
  CtrlI,
  CtrlJ,
  CtrlK,
  CtrlL,
  CtrlM,
  CtrlN,
  CtrlO,
  CtrlP,
  CtrlQ,
  CtrlR,
  CtrlS,
  CtrlT,
  CtrlU,
  CtrlV,
  CtrlW,
  CtrlX,
  CtrlY,
  CtrlZ,
  // Text the terminal marked as pasted, in Event::text. It is text, never keys: only a
  // focused text-entry field takes it.
  Paste,
};

enum Mod : uint8_t { ModNone = 0, ModShift = 1, ModCtrl = 2, ModAlt = 4 };

struct Event {
  Key key = Key::None;
  char32_t rune = 0;  // set when key == Key::Rune
  uint8_t mods = ModNone;
  std::string text;  // set when key == Key::Paste, line ends as '\n'

  static Event Of(Key k, uint8_t mods = ModNone) { return Event{k, 0, mods}; }
  static Event Char(char32_t r, uint8_t mods = ModNone) { return Event{Key::Rune, r, mods}; }
  static Event Pasted(std::string text) { return Event{Key::Paste, 0, ModNone, std::move(text)}; }
  // Ctrl+letter for 'a'..'z'.
  static Event Ctrl(char letter);

  bool IsRune(char32_t r) const { return key == Key::Rune && rune == r; }
  // Printable name for traces: "Enter", "Ctrl+C", "Rune[q]", "Alt+Rune[x]", "F5",
  // "Paste[12 bytes]" (a paste's text is never named: it may be a secret).
  std::string Name() const;

  friend bool operator==(const Event&, const Event&) = default;
};

}  // namespace tarnwig::tui
