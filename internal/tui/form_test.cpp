/*
 * Tests drive the form widgets the way a user and a program would. Each test builds drop-downs,
 * input fields or a bordered form, puts them under an Application with an in-memory screen when
 * drawing matters, and feeds them key, character and paste events through Dispatch. Results are
 * checked against the handler calls recorded, the widget's current state, and the text and styles
 * left on the screen. Handlers append (text, index) pairs to a Calls vector, so both order and
 * repeats are checked.
 */
#include "internal/tui/form.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "internal/tui/application.hpp"
#include "internal/tui/layout.hpp"
#include "internal/tui/pages.hpp"
#include "internal/tui/text.hpp"

namespace tarnwig::tui {
namespace {

using Calls = std::vector<std::pair<std::string, int>>;

// Checks that choices made by code reach the handler just as a user's would, and that SetOptions
// swaps the handler and clears the current option.
TEST(DropDown, ProgramChoicesRunTheHandlerLikeAUser) {
  Calls calls;
  auto form = Form::New();
  // The initial index 1 picks "Azure", and the next expectation shows that the handler already ran
  // during AddDropDown.
  auto dd = form->AddDropDown("CLOUD", {"AWS", "Azure", "GCP"}, 1, [&](const std::string& t, int i) {
    calls.push_back({t, i});
  });
  // Adding with an entry preselected ran the handler.
  EXPECT_EQ(calls, (Calls{{"Azure", 1}}));
  EXPECT_EQ(dd->GetCurrentOption(), (std::pair<int, std::string>{1, "Azure"}));
  // Selecting the current entry again runs it again.
  dd->SetCurrentOption(1);
  // Index 2 is in range for three options, so {"GCP", 2} follows the repeated {"Azure", 1}.
  dd->SetCurrentOption(2);
  EXPECT_EQ(calls, (Calls{{"Azure", 1}, {"Azure", 1}, {"GCP", 2}}));
  // Out of range: nothing current, nothing run.
  dd->SetCurrentOption(7);
  // -1 with an empty string is what is reported when nothing is current.
  EXPECT_EQ(dd->GetCurrentOption(), (std::pair<int, std::string>{-1, ""}));
  EXPECT_EQ(calls.size(), 3u);

  // New options replace the handler and leave no current option.
  Calls second;
  dd->SetOptions({"x", "y"}, [&](const std::string& t, int i) { second.push_back({t, i}); });
  EXPECT_EQ(dd->GetCurrentOption(), (std::pair<int, std::string>{-1, ""}));
  dd->SetCurrentOption(0);
  EXPECT_EQ(second, (Calls{{"x", 0}}));
  // After SetOptions only the new handler ran; the old one saw nothing.
  EXPECT_EQ(calls.size(), 3u);

  // A null handler: choosing does nothing but still makes it current.
  dd->SetOptions({"p", "q"}, nullptr);
  dd->SetCurrentOption(1);
  EXPECT_EQ(dd->GetCurrentOption(), (std::pair<int, std::string>{1, "q"}));
}

// Checks that a handler may, inside its own call, replace the options and handler of another
// drop-down and of the drop-down running it.
TEST(DropDown, HandlerMayReplaceItsOwnAndOthersOptions) {
  auto region = DropDown::New();
  auto cloud = DropDown::New();
  Calls regionCalls;
  // The handler reaches cloud through a weak pointer, so the handler stored in cloud holds no
  // shared reference to cloud itself.
  std::weak_ptr<DropDown> self = cloud;
  cloud->SetOptions({"AWS", "GCP"}, [&](const std::string& t, int) {
    // Replace the other drop-down and select in it, then replace our own options.
    region->SetOptions({t + "-east", t + "-west"}, [&](const std::string& rt, int ri) {
      regionCalls.push_back({rt, ri});
    });
    // The handler gets "GCP" for index 1, so selecting index 1 in region's new options yields
    // "GCP-west".
    region->SetCurrentOption(1);
    auto me = self.lock();
    me->SetOptions({"Loading..."}, nullptr);
    me->SetCurrentOption(0);
  });
  cloud->SetCurrentOption(1);
  EXPECT_EQ(regionCalls, (Calls{{"GCP-west", 1}}));
  // The last selection made inside the handler wins, so cloud ends on its replacement option
  // rather than on "GCP".
  EXPECT_EQ(cloud->GetCurrentOption(), (std::pair<int, std::string>{0, "Loading..."}));
}

TEST(DropDown, KeysOpenChooseAndCloseOnFocusLoss) {
  auto screen = std::make_shared<MemoryScreen>(40, 10);
  Application app(screen);
  auto form = Form::New();
  Calls calls;
  auto dd = form->AddDropDown("PERF ", {"All", "shared", "dedicated"}, 0, [&](const std::string& t, int i) {
    calls.push_back({t, i});
  });
  form->AddInputField("FIND ", "", 10);
  std::vector<std::string> pageKeys;
  // Records every key name the form's capture sees and passes each event on unchanged, so the
  // capture swallows nothing meant for the list.
  form->SetInputCapture([&](const Event& ev) -> std::optional<Event> {
    pageKeys.push_back(ev.Name());
    return ev;
  });
  app.SetRoot(form);
  // The drop-down is the form's first item, so it gets focus when the form becomes root.
  ASSERT_EQ(app.GetFocus(), dd);
  app.Dispatch(Event::Of(Key::Enter));
  EXPECT_TRUE(dd->IsOpen());
  EXPECT_TRUE(screen->Contains("dedicated"));  // the open list is drawn
  app.Dispatch(Event::Of(Key::Down));
  app.Dispatch(Event::Of(Key::Down));
  // The page's capture still sees keys while the list is open.
  EXPECT_EQ(pageKeys, (std::vector<std::string>{"Enter", "Down", "Down"}));
  app.Dispatch(Event::Char(' '));
  EXPECT_FALSE(dd->IsOpen());
  // Two Downs from "All" at index 0 reach index 2, so the space chooses "dedicated".
  EXPECT_EQ(calls.back(), (std::pair<std::string, int>{"dedicated", 2}));
  app.Dispatch(Event::Of(Key::Enter));
  EXPECT_TRUE(dd->IsOpen());
  // Item 1 is the input field added after the drop-down.
  app.SetFocus(form->GetFormItem(1));
  EXPECT_FALSE(dd->IsOpen());
}

// Options replaced while the list is open (a loader's update arriving mid-choice): the
// list closes, nothing is current, and the new entries open and choose normally.
TEST(DropDown, OptionsReplacedWhileOpenCloseTheList) {
  // The same scenario runs twice, replacing the options with two entries and then with none, each
  // time on a fresh screen, app and form.
  const std::vector<std::vector<std::string>> replacements = {{"x-one", "y-two"}, {}};
  for (const auto& next : replacements) {
    auto screen = std::make_shared<MemoryScreen>(40, 8);
    Application app(screen);
    auto form = Form::New();
    Calls old, fresh;
    auto dd = form->AddDropDown("PERF ", {"All", "shared", "dedicated"}, 0, [&](const std::string& t, int i) {
      old.push_back({t, i});
    });
    app.SetRoot(form);
    app.Dispatch(Event::Of(Key::Enter));
    app.Dispatch(Event::Of(Key::End));
    ASSERT_TRUE(screen->Contains("dedicated"));

    // The replacement arrives through QueueUpdate and RunPending rather than by a direct call.
    app.QueueUpdate([&] { dd->SetOptions(next, [&](const std::string& t, int i) { fresh.push_back({t, i}); }); });
    app.RunPending();
    EXPECT_FALSE(dd->IsOpen());
    EXPECT_EQ(dd->GetCurrentOption(), (std::pair<int, std::string>{-1, ""}));
    EXPECT_FALSE(screen->Contains("dedicated")) << screen->Text();
    EXPECT_FALSE(screen->Contains("All"));

    app.Dispatch(Event::Of(Key::Enter));
    // With no options, Enter opens nothing, and a second Enter runs no handler.
    if (next.empty()) {
      EXPECT_FALSE(dd->IsOpen());
      app.Dispatch(Event::Of(Key::Enter));
      EXPECT_TRUE(fresh.empty());
      continue;
    }
    ASSERT_TRUE(dd->IsOpen());
    // The highlight starts on the first new entry.
    auto pos = screen->Find("x-one");
    ASSERT_TRUE(pos);
    // The highlighted row has a white background, so this places the highlight on the first new
    // entry.
    EXPECT_EQ(screen->StyleAt(pos->first, pos->second).bg, colors::White);
    app.Dispatch(Event::Of(Key::Down));
    app.Dispatch(Event::Of(Key::Enter));
    EXPECT_EQ(fresh, (Calls{{"y-two", 1}}));
    // The old handler's only call came from adding with index 0.
    EXPECT_EQ(old, (Calls{{"All", 0}}));
    EXPECT_TRUE(screen->Contains("PERF  y-two")) << screen->Text();
  }
}

// A handler run from the open list that swaps in its own new options.
TEST(DropDown, HandlerReplacingItsOwnOptionsFromTheList) {
  auto screen = std::make_shared<MemoryScreen>(40, 8);
  Application app(screen);
  auto form = Form::New();
  Calls calls;
  std::shared_ptr<DropDown> dd;
  // The handler is held in a named DropDownHandler so the first handler can install it from within
  // its own call.
  DropDownHandler second = [&](const std::string& t, int i) { calls.push_back({"second:" + t, i}); };
  // Index -1 preselects nothing, so adding runs no handler.
  dd = form->AddDropDown("ZONE ", {"a-zone", "b-zone", "c-zone"}, -1, [&](const std::string& t, int i) {
    calls.push_back({t, i});
    dd->SetOptions({"only-" + t}, second);
  });
  app.SetRoot(form);
  app.Dispatch(Event::Of(Key::Enter));
  app.Dispatch(Event::Of(Key::End));
  // Enter chooses "c-zone", whose handler swaps in a single entry; that closes the list and leaves
  // nothing current.
  app.Dispatch(Event::Of(Key::Enter));
  EXPECT_EQ(calls, (Calls{{"c-zone", 2}}));
  EXPECT_FALSE(dd->IsOpen());
  EXPECT_EQ(dd->GetCurrentOption(), (std::pair<int, std::string>{-1, ""}));
  EXPECT_FALSE(screen->Contains("b-zone")) << screen->Text();

  app.Dispatch(Event::Of(Key::Enter));
  ASSERT_TRUE(dd->IsOpen());
  // With one entry, Down has nowhere to go, so the space then chooses index 0.
  app.Dispatch(Event::Of(Key::Down));  // one entry: stays on it
  app.Dispatch(Event::Char(' '));
  EXPECT_EQ(calls, (Calls{{"c-zone", 2}, {"second:only-c-zone", 0}}));
  EXPECT_EQ(dd->GetCurrentOption(), (std::pair<int, std::string>{0, "only-c-zone"}));
  EXPECT_TRUE(screen->Contains("ZONE  only-c-zone")) << screen->Text();
}

TEST(InputField, EditingKeys) {
  struct Case {
    std::vector<Event> keys;
    std::string want;
  } cases[] = {
      {{Event::Char('a'), Event::Char('b'), Event::Char('c')}, "xabc"},
      {{Event::Of(Key::Backspace)}, ""},
      {{Event::Of(Key::Home), Event::Of(Key::Delete), Event::Char('y')}, "y"},
      {{Event::Of(Key::Left), Event::Char('1'), Event::Of(Key::End), Event::Char('2')}, "1x2"},
      {{Event::Of(Key::Home), Event::Of(Key::Right), Event::Char(U'é')}, "xé"},
      // Pasted control characters never enter the text.
      {{Event::Char(0x1b), Event::Char('\n'), Event::Ctrl('v'), Event::Char(0x9b)}, "x"},
  };
  // Each case starts a fresh field holding "x" and applies its keys through HandleKey, with no
  // Application. The first case shows that SetText leaves the cursor after the text.
  for (const auto& c : cases) {
    auto f = InputField::New();
    f->SetText("x");
    std::vector<std::string> seen;
    f->SetChangedFunc([&](const std::string& t) { seen.push_back(t); });
    for (const auto& k : c.keys) f->HandleKey(k);
    EXPECT_EQ(f->GetText(), c.want);
    // The changed callback is checked only when the text changed, and its last call must carry the
    // final text.
    if (c.want != "x") {
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back(), c.want);
    }
  }
}

// What a field shows is what it holds: the controls the screen drops (the bidirectional
// ones too) enter it by no way, and it is drawn as it is held.
TEST(InputField, TakesNoControlTheScreenDrops) {
  // Letters a to g are interleaved with control and bidirectional formatting characters; only the
  // seven letters are expected to survive.
  const std::string text = "ab\u202Ecd\u2066e\u202Cf\x7f\u0085g\u2069";
  struct Case {
    std::string way;
    // The same text goes in by three paths: one character event at a time, one paste event, or
    // SetText.
    std::function<void(Application&, InputField&)> enter;
  } cases[] = {
      {"typed",
       [&](Application& app, InputField&) {
         for (char32_t r : DecodeUtf8(text)) app.Dispatch(Event::Char(r));
       }},
      {"pasted", [&](Application& app, InputField&) { app.Dispatch(Event::Pasted(text)); }},
      {"set", [&](Application&, InputField& f) { f.SetText(text); }},
  };
  for (const auto& c : cases) {
    auto screen = std::make_shared<MemoryScreen>(30, 1);
    Application app(screen);
    auto f = InputField::New();
    f->SetLabel("NAME ");
    app.SetRoot(f);
    c.enter(app, *f);
    app.Draw();
    EXPECT_EQ(f->GetText(), "abcdefg") << c.way;
    // Thirteen columns hold the five-column label, the seven letters and one blank, so any dropped
    // character left no cell behind.
    EXPECT_EQ(screen->Line(0).substr(0, 13), "NAME abcdefg ") << c.way;
  }
}

TEST(InputField, DrawsPlaceholderAndText) {
  auto screen = std::make_shared<MemoryScreen>(30, 1);
  Application app(screen);
  auto f = InputField::New();
  f->SetLabel("FIND ");
  f->SetPlaceholder("search...");
  f->SetPlaceholderColor(colors::Gray);
  app.SetRoot(f);
  app.Draw();
  EXPECT_EQ(screen->Line(0).substr(0, 14), "FIND search...");
  // Column 5 is the first cell after the label "FIND ", where the placeholder begins.
  EXPECT_EQ(screen->StyleAt(5, 0).fg, colors::Gray);
  app.Dispatch(Event::Char('a'));
  // Once text is typed, the placeholder is gone and the cell after "a" is blank.
  EXPECT_EQ(screen->Line(0).substr(0, 7), "FIND a ");
}

TEST(Form, TabEnterAndButtons) {
  auto screen = std::make_shared<MemoryScreen>(50, 14);
  Application app(screen);
  auto form = Form::New();
  form->SetBorder(true);
  form->SetButtonTextColor(colors::White);
  form->SetButtonBackgroundColor(colors::Blue);
  auto name = form->AddInputField("NAME", "my-box", 30);
  // The text view takes no focus, as the Enter from the name field landing on the drop-down shows.
  form->AddTextView("NOTE", "read only", 0, 1);
  auto image = form->AddDropDown("IMAGE ", {"debian"}, 0, nullptr);
  int rented = 0;
  auto rent = form->AddButton("RENT", [&] { ++rented; });
  auto cancel = form->AddButton("Cancel", nullptr);
  app.SetRoot(form);
  EXPECT_EQ(app.GetFocus(), name);
  app.Dispatch(Event::Of(Key::Enter));  // Enter in a field moves on, skipping the text
  EXPECT_EQ(app.GetFocus(), image);
  app.Dispatch(Event::Of(Key::Tab));
  EXPECT_EQ(app.GetFocus(), rent);
  // Index 3 counts the text view, so form indices cover every item, not only focusable ones.
  EXPECT_EQ(form->GetFocusedIndex(), 3);
  // The focused button draws its colours swapped.
  auto pos = screen->Find("RENT");
  ASSERT_TRUE(pos);
  // The colours were set as white on blue; focused, the button draws blue on white.
  EXPECT_EQ(screen->StyleAt(pos->first, pos->second).fg, colors::Blue);
  EXPECT_EQ(screen->StyleAt(pos->first, pos->second).bg, colors::White);
  app.Dispatch(Event::Of(Key::Enter));
  EXPECT_EQ(rented, 1);
  app.Dispatch(Event::Of(Key::Tab));
  EXPECT_EQ(app.GetFocus(), cancel);
  // Tab from the last button wraps to the first item, and Backtab from there wraps back.
  app.Dispatch(Event::Of(Key::Tab));
  EXPECT_EQ(app.GetFocus(), name);
  app.Dispatch(Event::Of(Key::Backtab));
  EXPECT_EQ(app.GetFocus(), cancel);
  // Button 0 is RENT, so its label is the one replaced.
  form->GetButton(0)->SetLabel("Validating...");
  app.Draw();
  EXPECT_TRUE(screen->Contains("Validating..."));
  form->SetFocus(0);
  EXPECT_EQ(app.GetFocus(), name);
  EXPECT_EQ(form->GetFormItemByLabel("IMAGE "), image);
  // The name row starts right inside the left border, with no margin before the label.
  EXPECT_TRUE(screen->Contains("│NAME   my-box")) << screen->Text();
}

}  // namespace
}  // namespace tarnwig::tui
