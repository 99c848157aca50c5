/*
 * Pure key decisions for the shell. decideEsc closes the first visible dialog page in
 * kClosablePages order. Failing that, it switches to the dashboard from any page except main,
 * login, theme or none. dashboardAction folds a rune to its dashboard letter.
 */
#include "internal/ui/pageflow.hpp"

namespace tarnwig::ui {

EscAction decideEsc(const std::function<bool(std::string_view)>& isVisible, std::string_view currentPage) {
  // Order decides ties: with both help and modal visible, modal comes first in the list and is the
  // one removed.
  for (std::string_view page : kClosablePages) {
    if (isVisible(page)) return {EscAction::Remove, std::string(page)};
  }
  // Pages shown before sign-in never lead to the dashboard; the splash has no current page.
  if (currentPage != "main" && currentPage != "login" && currentPage != "theme" && !currentPage.empty())
    return {EscAction::SwitchMain, {}};
  return {};
}

char dashboardAction(char32_t rune) {
  switch (rune) {
    case '?':
    case 'h':
    case 'H': return 'h';
    case 'd':
    case 'D': return 'd';
    case 'f':
    case 'F': return 'f';
    case 'm':
    case 'M': return 'm';
    case 'o':
    case 'O': return 'o';
    case 'p':
    case 'P': return 'p';
    case 'r':
    case 'R': return 'r';
    case 's':
    case 'S': return 's';
    // Any other rune, including non-ASCII ones, maps to no action.
    default: return 0;
  }
}

}  // namespace tarnwig::ui
