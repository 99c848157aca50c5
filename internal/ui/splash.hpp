// The splash page: a fixed picture with the product banner, in fixed colours.
#pragma once

#include <string>

#include "internal/tui/widget.hpp"

namespace tarnwig::ui {

// The splash's tagged text, line by line.
std::string splashText();
// The splash layout: the text 50 x 20, centred on black.
tui::WidgetPtr CreateSplashPage();

}  // namespace tarnwig::ui
