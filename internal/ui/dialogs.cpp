/*
 * Creates a tui::Modal with the given text and buttons and paints its background, border, text and
 * buttons from the current theme.
 */
#include "internal/ui/dialogs.hpp"

#include "internal/ui/theme.hpp"

namespace tarnwig::ui {

std::shared_ptr<tui::Modal> newDialog(std::string text, const std::vector<std::string>& buttons) {
  const ColorTheme& t = GetTheme();
  auto m = tui::Modal::New();
  m->SetText(std::move(text));
  m->AddButtons(buttons);
  m->SetBackgroundColor(t.DialogBackground);
  m->SetBorderColor(t.DialogBorder);
  m->SetTextColor(t.PrimaryText);
  m->SetButtonTextColor(t.ButtonText);
  m->SetButtonBackgroundColor(t.ButtonBackground);
  return m;
}

}  // namespace tarnwig::ui
