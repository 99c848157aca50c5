// Modal dialogs in the current theme's dialog colours. Loop thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/tui/modal.hpp"

namespace tarnwig::ui {

// A modal with tagged text (outside text already escaped by the caller) and buttons.
std::shared_ptr<tui::Modal> newDialog(std::string text, const std::vector<std::string>& buttons);

}  // namespace tarnwig::ui
