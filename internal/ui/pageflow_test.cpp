/*
 * Table tests for decideEsc and dashboardAction. A page counts as visible when it is in the case's
 * set. The current page is passed separately, so the cases can show which of the two inputs drives
 * each decision.
 */
#include "internal/ui/pageflow.hpp"

#include <set>

#include <gtest/gtest.h>

namespace tarnwig::ui {
namespace {

TEST(DecideEsc, Table) {
  struct Case {
    std::set<std::string> visible;
    std::string current;
    EscAction::Kind kind;
    std::string page;
  } cases[] = {
      {{"main"}, "main", EscAction::PassOn, ""},
      {{"main", "help", "modal"}, "main", EscAction::Remove, "modal"},
      {{"main", "help"}, "main", EscAction::Remove, "help"},
      {{"main", "delete-error", "box-details"}, "main", EscAction::Remove, "delete-error"},
      {{"market-rent"}, "market", EscAction::Remove, "market-rent"},
      {{"market"}, "market", EscAction::SwitchMain, ""},
      {{"rent"}, "rent", EscAction::SwitchMain, ""},
      {{"error"}, "rent", EscAction::SwitchMain, ""},
      {{"mutate"}, "mutate", EscAction::SwitchMain, ""},
      {{"login"}, "login", EscAction::PassOn, ""},
      {{"main", "theme"}, "theme", EscAction::PassOn, ""},
      {{"splash"}, "", EscAction::PassOn, ""},
  };
  for (const auto& c : cases) {
    // Visibility and the current page are independent: the "error" case has nothing closable
    // visible, so SwitchMain comes from the current page "rent" alone.
    auto got = decideEsc([&](std::string_view p) { return c.visible.contains(std::string(p)); }, c.current);
    EXPECT_EQ(got.kind, c.kind) << c.current;
    EXPECT_EQ(got.page, c.page) << c.current;
  }
}

TEST(DashboardAction, Letters) {
  // '?' and both cases of a letter share one action; unmapped letters such as 'q' and 'x' give 0.
  EXPECT_EQ(dashboardAction('?'), 'h');
  EXPECT_EQ(dashboardAction('H'), 'h');
  EXPECT_EQ(dashboardAction('D'), 'd');
  EXPECT_EQ(dashboardAction('s'), 's');
  EXPECT_EQ(dashboardAction('q'), 0);
  EXPECT_EQ(dashboardAction('x'), 0);
}

}  // namespace
}  // namespace tarnwig::ui
