/*
 * Builds the splash page. The tagged lines are joined into one text, shown centred in a text view
 * with tags on, no wrapping or scrolling, and white on black. That view is set as a fixed
 * 50-column by 20-row cell between flexible black fillers, in both directions, so it sits in the
 * middle of any larger screen. Rows and columns the text does not cover stay black because every
 * container and filler has a black background.
 */
#include "internal/ui/splash.hpp"

#include "internal/tui/layout.hpp"
#include "internal/tui/textview.hpp"

namespace tarnwig::ui {

std::string splashText() {
  // The emblem: a disc with a rim, a lighter body and white glints, on its dark fill.
  static const char* const kLines[] = {
      "",
      "",
      "",
      "[#1e3a5f]▄▄▄▄▄[#3b82f6]▄▄▄▄▄▄▄▄▄▄▄▄▄▄[#1e3a5f]▄▄▄▄▄[-]",
      "[#1e3a5f]██[#3b82f6]███[#60a5fa]██████████████[#3b82f6]███[#1e3a5f]██[-]",
      "[#1e3a5f]█[#3b82f6]██[#60a5fa]████[white]░░[#60a5fa]██████████[#3b82f6]██[#1e3a5f]█[-]",
      "[#3b82f6]██[#60a5fa]████[white]░░░░[#60a5fa]████████████[#3b82f6]██[-]",
      "[#3b82f6]██[#60a5fa]██████████████████████[#3b82f6]██[-]",
      "[#3b82f6]██[#60a5fa]████████████████[white]░░[#60a5fa]████[#3b82f6]██[-]",
      "[#1e3a5f]█[#3b82f6]██[#60a5fa]██████████[white]░░░░[#60a5fa]███[#3b82f6]██[#1e3a5f]█[-]",
      "[#1e3a5f]██[#3b82f6]███[#60a5fa]██████████████[#3b82f6]███[#1e3a5f]██[-]",
      "[#1e3a5f]▀▀▀▀▀[#3b82f6]▀▀▀▀▀▀▀▀▀▀▀▀▀▀[#1e3a5f]▀▀▀▀▀[-]",
      "",
      "[#3b82f6::b]╔══════════════════════════════════════╗",
      "║            [white::b]T A R N W I G[-]             [#3b82f6]║",
      "║      [gray]Universal Cloud Console[-]         [#3b82f6]║",
      "╚══════════════════════════════════════╝[-::-]",
      "",
      "[white::b]All the clouds, one tarnwig. [#3b82f6]●[-::-]",
  };
  // Lines are joined with a newline between them and none after the last. The leading empty lines
  // therefore become blank rows above the emblem.
  std::string out;
  for (std::size_t i = 0; i < std::size(kLines); ++i) {
    if (i) out += '\n';
    out += kLines[i];
  }
  return out;
}

tui::WidgetPtr CreateSplashPage() {
  auto text = tui::TextView::New();
  text->SetTags(true);
  text->SetAlign(tui::Align::Center);
  text->SetWrap(false);
  text->SetScrollable(false);
  text->SetBackgroundColor(tui::colors::Black);
  text->SetTextColor(tui::colors::White);
  text->SetText(splashText());

  // Each call makes a new filler, since one widget cannot sit in two places. Fillers have size 0
  // and proportion 1, so the two around a cell share the leftover space equally.
  auto black = [] {
    auto b = tui::Box::New();
    b->SetBackgroundColor(tui::colors::Black);
    return b;
  };
  auto row = tui::Flex::New(tui::Flex::Direction::Columns);
  row->SetBackgroundColor(tui::colors::Black);
  row->AddItem(black(), 0, 1);
  // The fixed width of 50 leaves room for the banner lines; the centre alignment then places
  // shorter lines within it.
  row->AddItem(text, 50, 0);
  row->AddItem(black(), 0, 1);
  auto outer = tui::Flex::New(tui::Flex::Direction::Rows);
  outer->SetBackgroundColor(tui::colors::Black);
  outer->AddItem(black(), 0, 1);
  outer->AddItem(row, 20, 0);
  outer->AddItem(black(), 0, 1);
  return outer;
}

}  // namespace tarnwig::ui
