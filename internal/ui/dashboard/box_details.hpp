// BoxDetailsView: the "box-details" page, built from a copy of one box. It never
// refreshes; the App removes it (Esc) and returns to "main". Loop thread only.
#pragma once

#include <memory>

#include "internal/models/models.hpp"
#include "internal/tui/pages.hpp"

namespace tarnwig::ui {

struct BoxDetailsView {
  std::shared_ptr<tui::Pages> pages;
  models::Box box;

  // Adds the page "box-details", sized to the screen and visible, over what is shown.
  void Show();
};

// The details frame's height for that many rows: room for frame, header and footer, at
// least 16 lines.
int detailsHeight(int rows);

}  // namespace tarnwig::ui
