// The page rules of the application shell as pure decisions over the page state, so the
// key handler stays thin and the order can be tested without a screen.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tarnwig::ui {

// What Esc does.
struct EscAction {
  enum Kind { PassOn, Remove, SwitchMain } kind = PassOn;
  std::string page;  // the page to remove, for Remove
};

// isVisible(name): the page is in the stack and shown. Only shown dialog pages are closed:
// one hidden by a page switch would vanish unseen.
EscAction decideEsc(const std::function<bool(std::string_view)>& isVisible, std::string_view currentPage);

// The dialog pages Esc closes, in the order it tries them.
inline constexpr std::string_view kClosablePages[] = {
    "error-modal",  "preflight-error", "sub-error", "delete-error", "power-error",
    "resize-error", "market-rent",     "modal",     "box-details",  "help"};

// The dashboard letter a rune stands for ('h' for "?", lower case otherwise), or 0.
char dashboardAction(char32_t rune);

}  // namespace tarnwig::ui
