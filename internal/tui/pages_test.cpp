#include "internal/tui/pages.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "internal/tui/application.hpp"
#include "internal/tui/layout.hpp"
#include "internal/tui/modal.hpp"
#include "internal/tui/textview.hpp"

namespace tarnwig::tui {
namespace {

struct Stack {
  std::shared_ptr<MemoryScreen> screen = std::make_shared<MemoryScreen>(30, 8);
  std::shared_ptr<Application> app = std::make_shared<Application>(screen);
  std::shared_ptr<Pages> pages = Pages::New();
  std::map<std::string, WidgetPtr> widgets;
  std::vector<std::string> removed;
  Stack() { app->SetRoot(pages); }

  // Ops: "+name" add visible, "~name" add hidden, "-name" remove, "show:name",
  // "hide:name", "switch:name".
  void Do(const std::string& op) {
    auto arg = [&](size_t n) { return op.substr(n); };
    if (op[0] == '+' || op[0] == '~') {
      std::string name = arg(1);
      auto w = TextView::New();
      w->SetText(name);
      widgets[name] = w;
      pages->AddPage(name, w, true, op[0] == '+');
      pages->SetRemovedFunc(name, [this, name] { removed.push_back(name); });
    } else if (op[0] == '-') {
      pages->RemovePage(arg(1));
    } else if (op.starts_with("show:")) {
      pages->ShowPage(arg(5));
    } else if (op.starts_with("hide:")) {
      pages->HidePage(arg(5));
    } else if (op.starts_with("switch:")) {
      pages->SwitchToPage(arg(7));
    }
  }
  std::string Names(bool visible) const {
    std::string out;
    for (const auto& n : pages->GetPageNames(visible)) out += (out.empty() ? "" : ",") + n;
    return out;
  }
};

TEST(Pages, StackRules) {
  struct Case {
    std::vector<std::string> ops;
    std::string all, visible, focus;
  } cases[] = {
      // Replacing a page by name puts the new one last.
      {{"+a", "+b", "+a"}, "b,a", "b,a", "a"},
      // Switch shows one page alone.
      {{"+a", "+b", "+c", "switch:b"}, "a,b,c", "b", "b"},
      // Removing the only visible page shows the last one of the stack.
      {{"+a", "~b", "~c", "switch:a", "-a"}, "b,c", "c", "c"},
      // Removing a hidden page changes nothing else.
      {{"+a", "~b", "-b"}, "a", "a", "a"},
      // Removing the top of two visible pages focuses the one below.
      {{"+main", "+help", "+modal", "-modal"}, "main,help", "main,help", "help"},
      {{"+main", "+help", "hide:help"}, "main,help", "main", "main"},
      {{"+main", "~help", "show:help"}, "main,help", "main,help", "help"},
      // Adding a hidden page does not take the focus.
      {{"+main", "~login"}, "main,login", "main", "main"},
  };
  for (const auto& c : cases) {
    Stack s;
    std::string trace;
    for (const auto& op : c.ops) s.Do(op), trace += op + " ";
    EXPECT_EQ(s.Names(false), c.all) << trace;
    EXPECT_EQ(s.Names(true), c.visible) << trace;
    EXPECT_EQ(s.app->GetFocus(), s.widgets[c.focus]) << trace;
    EXPECT_EQ(s.pages->GetFrontPageName(), c.focus) << trace;
  }
}

TEST(Pages, RemovalHookRunsOnRemoveAndReplace) {
  Stack s;
  s.Do("+main");
  s.Do("+dialog");
  s.Do("+dialog");  // replaced: the old page's hook runs
  EXPECT_EQ(s.removed, (std::vector<std::string>{"dialog"}));
  s.Do("-dialog");
  EXPECT_EQ(s.removed, (std::vector<std::string>{"dialog", "dialog"}));
  s.Do("-nothing");
  EXPECT_EQ(s.removed.size(), 2u);
}

TEST(Pages, FocusAfterRemovalGoesToMarkedItem) {
  Stack s;
  auto table = TextView::New();
  auto side = TextView::New();
  auto flex = Flex::New();
  flex->AddItem(side, 10, 0);
  flex->AddItem(table, 0, 1, true);
  s.pages->AddPage("main", flex, true, true);
  EXPECT_EQ(s.app->GetFocus(), table);
  auto modal = Modal::New();
  modal->SetText("Sure?");
  modal->AddButtons({"Yes", "No"});
  s.pages->AddPage("modal", modal, true, true);
  EXPECT_EQ(s.app->GetFocus()->Kind(), "Button");
  // Esc from a global handler removes the page; focus returns to the marked item.
  s.app->SetInputCapture([&](const Event& ev) -> std::optional<Event> {
    if (ev.key == Key::Esc && s.pages->HasPage("modal")) {
      s.pages->RemovePage("modal");
      return std::nullopt;
    }
    return ev;
  });
  s.app->Dispatch(Event::Of(Key::Esc));
  EXPECT_FALSE(s.pages->HasPage("modal"));
  EXPECT_EQ(s.app->GetFocus(), table);
}

TEST(Pages, ModalKeepsPageBelowVisible) {
  Stack s;
  auto below = TextView::New();
  below->SetText("BELOW-TOP-LINE");
  s.pages->AddPage("main", below, true, true);
  auto modal = Modal::New();
  modal->SetText("Delete it?");
  modal->AddButtons({"Yes", "No"});
  s.pages->AddPage("modal", modal, true, true);
  s.app->Draw();
  EXPECT_TRUE(s.screen->Contains("BELOW-TOP-LINE"));
  EXPECT_TRUE(s.screen->Contains("Delete it?"));
  EXPECT_TRUE(s.screen->Contains("Yes"));
}

}  // namespace
}  // namespace tarnwig::tui
