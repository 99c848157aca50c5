/*
 * Builds the dashboard's ACTIONS list. NewActionPanel makes a bordered list of eight items, each
 * with a label, a hint, a one-key shortcut and a callback taken from ActionCallbacks; a missing
 * callback becomes a no-op. It then applies the theme's colours. Before each draw, DrawContent
 * decides whether the hints fit under the labels.
 */
#include "internal/ui/dashboard/action_panel.hpp"

#include "internal/ui/common/theme.hpp"

namespace tarnwig::ui {

namespace {
// A null callback still makes a harmless item.
std::function<void()> orNothing(std::function<void()> fn) {
  return fn ? std::move(fn) : [] {};
}
}  // namespace

std::shared_ptr<ActionPanel> NewActionPanel(const ActionCallbacks& cb) {
  auto l = std::make_shared<ActionPanel>();
  l->SetBorder(true);
  l->SetTitle(" [::b]ACTIONS[::-] ");
  l->SetShowSecondaryText(true);
  l->SetHighlightFullLine(true);
  l->SetSelectedFocusOnly(true);
  l->AddItem("Rent", "Provision new BOX", U'r', orNothing(cb.rent));
  l->AddItem("Offers", "Browse market", U'o', orNothing(cb.offers));
  l->AddItem("Delete", "NUKE selected BOX", U'd', orNothing(cb.del));
  l->AddItem("Power", "Start/Stop BOX", U'p', orNothing(cb.power));
  l->AddItem("Mutate", "Resize BOX", U'm', orNothing(cb.mutate));
  l->AddItem("SSH", "Connect to BOX", U's', orNothing(cb.ssh));
  l->AddItem("Fresh", "Sync with clouds", U'f', orNothing(cb.fresh));
  l->AddItem("Quit", "Exit", U'q', orNothing(cb.quit));
  // Colours are applied after the items are added, so the panel starts out in the current theme.
  l->ApplyColors();
  return l;
}

void ActionPanel::ApplyColors() {
  const ColorTheme& t = GetTheme();
  SetTitleColor(t.PanelTitle);
  SetBorderColor(t.PanelBorder);
  SetBackgroundColor(t.PanelBackground);
  SetMainTextColor(t.PrimaryText);
  SetSecondaryTextColor(t.HintText);
  // The list draws shortcuts bold itself; only the colour is ours.
  SetShortcutColor(t.AccentColor);
  SetSelectedTextColor(t.SelectionText);
  SetSelectedBackgroundColor(t.SelectionBackground);
}

void ActionPanel::DrawContent(tui::Canvas& canvas, tui::Rect inner) {
  // Each item needs two rows when its hint is shown. With 8 items, an inner height of 16 keeps the
  // hints, while 15 drops them and the labels take 8 rows. This is checked on every draw, so the
  // hints come back when the panel grows again.
  SetShowSecondaryText(inner.height >= 2 * GetItemCount());
  tui::List::DrawContent(canvas, inner);
}

}  // namespace tarnwig::ui
