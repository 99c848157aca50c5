// ActionPanel: the dashboard's ACTIONS list of eight items. Loop thread only.
#pragma once

#include <functional>
#include <memory>

#include "internal/tui/list.hpp"

namespace tarnwig::ui {

struct ActionCallbacks {
  std::function<void()> rent, offers, del, power, mutate, ssh, fresh, quit;
};

class ActionPanel : public tui::List {
 public:
  // Sets the list's colours from the current theme.
  void ApplyColors();

 protected:
  // Too short for every item with its secondary text (a 24-line screen): the labels
  // alone, so no action is out of sight.
  void DrawContent(tui::Canvas& canvas, tui::Rect inner) override;
};

std::shared_ptr<ActionPanel> NewActionPanel(const ActionCallbacks& callbacks);

}  // namespace tarnwig::ui
