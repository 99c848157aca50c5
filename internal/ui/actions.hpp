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
};

std::shared_ptr<ActionPanel> NewActionPanel(const ActionCallbacks& callbacks);

}  // namespace tarnwig::ui
