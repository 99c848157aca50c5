#include "internal/tui/application.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "internal/tui/form.hpp"
#include "internal/tui/layout.hpp"
#include "internal/tui/textview.hpp"

namespace tarnwig::tui {
namespace {

// A focusable widget that records the keys reaching its default handling.
class Probe : public Widget {
 public:
  std::vector<std::string>* trace = nullptr;
  bool consume = false;
  bool HandleKey(const Event& ev) override {
    trace->push_back("default:" + ev.Name());
    return consume;
  }
};

struct Routing {
  std::shared_ptr<Application> app;
  std::shared_ptr<Flex> outer, inner;
  std::shared_ptr<Probe> probe;
  std::vector<std::string> trace;
};

// app capture -> outer flex -> inner flex -> probe capture -> probe default.
// `consumer` names the stage that eats the key; each stage renames Rune[a] to the next letter.
std::unique_ptr<Routing> MakeRouting(const std::string& consumer) {
  auto r = std::make_unique<Routing>();
  r->app = std::make_shared<Application>(std::make_shared<MemoryScreen>(20, 5));
  r->outer = Flex::New();
  r->inner = Flex::New();
  r->probe = std::make_shared<Probe>();
  r->probe->trace = &r->trace;
  r->probe->consume = consumer == "default";
  r->inner->AddItem(r->probe, 0, 1, true);
  r->outer->AddItem(r->inner, 0, 1, true);
  auto stage = [rp = r.get(), consumer](std::string name) {
    return [rp, consumer, name](const Event& ev) -> std::optional<Event> {
      rp->trace.push_back(name + ":" + ev.Name());
      if (name == consumer) return std::nullopt;
      return Event::Char(ev.rune + 1);
    };
  };
  r->app->SetInputCapture(stage("app"));
  r->outer->SetInputCapture(stage("outer"));
  r->inner->SetInputCapture(stage("inner"));
  r->probe->SetInputCapture(stage("focused"));
  r->app->SetRoot(r->outer);
  return r;
}

TEST(Routing, OrderAndConsumption) {
  struct Case {
    std::string consumer;
    std::vector<std::string> want;
  } cases[] = {
      {"app", {"app:Rune[a]"}},
      {"outer", {"app:Rune[a]", "outer:Rune[b]"}},
      {"inner", {"app:Rune[a]", "outer:Rune[b]", "inner:Rune[c]"}},
      {"focused", {"app:Rune[a]", "outer:Rune[b]", "inner:Rune[c]", "focused:Rune[d]"}},
      {"default", {"app:Rune[a]", "outer:Rune[b]", "inner:Rune[c]", "focused:Rune[d]", "default:Rune[e]"}},
  };
  for (const auto& c : cases) {
    auto r = MakeRouting(c.consumer);
    ASSERT_EQ(r->app->GetFocus(), r->probe);
    r->app->Dispatch(Event::Char('a'));
    EXPECT_EQ(r->trace, c.want) << c.consumer;
  }
}

TEST(Routing, FocusDelegatesAndTextEntry) {
  auto app = std::make_shared<Application>(std::make_shared<MemoryScreen>(40, 6));
  auto form = Form::New();
  auto field = form->AddInputField("Name", "", 10);
  form->AddButton("OK", nullptr);
  auto flex = Flex::New(Flex::Direction::Rows);
  flex->AddItem(TextView::New(), 1, 0);
  flex->AddItem(form, 0, 1, true);
  app->SetRoot(flex);
  EXPECT_EQ(app->GetFocus(), field);
  EXPECT_TRUE(app->FocusIsTextEntry());
  EXPECT_TRUE(flex->HasFocus());
  app->Dispatch(Event::Of(Key::Tab));
  EXPECT_EQ(app->GetFocus(), form->GetButton(0));
  EXPECT_FALSE(app->FocusIsTextEntry());
}

TEST(Routing, PasteReachesOnlyAFocusedTextField) {
  // No capture, no container and no focused widget but a text field sees a paste.
  auto r = MakeRouting("none");
  r->app->Dispatch(Event::Pasted("d\n"));
  EXPECT_TRUE(r->trace.empty());

  auto app = std::make_shared<Application>(std::make_shared<MemoryScreen>(40, 6));
  std::vector<std::string> seen;
  app->SetInputCapture([&](const Event& ev) -> std::optional<Event> {
    seen.push_back(ev.Name());
    return ev;
  });
  auto form = Form::New();
  std::vector<std::string> changes;
  auto field = form->AddInputField("Name", "ab", 20, [&](const std::string& t) { changes.push_back(t); });
  bool pressed = false;
  form->AddButton("OK", [&] { pressed = true; });
  app->SetRoot(form);
  app->Dispatch(Event::Of(Key::Left));
  app->Dispatch(Event::Pasted("x\ny\tz\n"));
  EXPECT_EQ(field->GetText(), "ax y zb");
  EXPECT_EQ(changes, (std::vector<std::string>{"ax y zb"}));  // one change for the paste
  EXPECT_EQ(seen, (std::vector<std::string>{"Left"}));
  // On the button the paste's line end presses nothing.
  app->Dispatch(Event::Of(Key::Tab));
  ASSERT_EQ(app->GetFocus(), form->GetButton(0));
  app->Dispatch(Event::Pasted("\n"));
  EXPECT_FALSE(pressed);
}

// Stands for a key that opens a question: it drops what was typed ahead.
class Asker : public Widget {
 public:
  Application* app = nullptr;
  std::vector<std::string> trace;
  bool HandleKey(const Event& ev) override {
    trace.push_back(ev.Name());
    if (ev.IsRune('d')) app->DropPendingInput();
    return true;
  }
};

TEST(Input, QuestionDropsKeysTypedAheadOfIt) {
  auto screen = std::make_shared<MemoryScreen>(20, 4);
  Application app(screen);
  auto asker = std::make_shared<Asker>();
  asker->app = &app;
  app.SetRoot(asker);
  // One write brings the key that asks and the keys after it: only the first counts.
  screen->InjectKeys({Event::Char('d'), Event::Of(Key::Enter), Event::Char('y')});
  EXPECT_EQ(app.ReadInput(), 1);
  EXPECT_EQ(asker->trace, (std::vector<std::string>{"Rune[d]"}));
  EXPECT_EQ(screen->PendingKeys(), 0);
  // A key pressed after the question showed answers it.
  screen->InjectKey(Event::Of(Key::Enter));
  EXPECT_EQ(app.ReadInput(), 1);
  EXPECT_EQ(asker->trace, (std::vector<std::string>{"Rune[d]", "Enter"}));
  // Keys that ask nothing are all read in one go; a size change survives a drop.
  screen->InjectKeys({Event::Char('a'), Event::Char('b')});
  EXPECT_EQ(app.ReadInput(), 2);
  screen->Resize(30, 5);
  screen->InjectKeys({Event::Char('d'), Event::Char('z')});
  EXPECT_EQ(app.ReadInput(), 2);  // the resize and "d"
  EXPECT_EQ(asker->trace.back(), "Rune[d]");
}

// Keys that reach the terminal after a question opened but before its frame was presented
// answer nothing, however the question opened and wherever in that gap they came; once the
// frame is out, a key answers it. Without a question nothing is held back or lost.
TEST(Input, KeysBeforeTheQuestionIsDrawnDoNotAnswerIt) {
  using Moment = MemoryScreen::Moment;
  using Open = std::function<void(Application&, MemoryScreen&)>;
  const std::pair<const char*, Open> openings[] = {
      {"by a key read",
       [](Application& app, MemoryScreen& s) {
         s.InjectKey(Event::Char('d'));
         EXPECT_EQ(app.ReadInput(), 1);
       }},
      {"by a key routed", [](Application& app, MemoryScreen&) { app.Dispatch(Event::Char('d')); }},
      {"by an update",
       [](Application& app, MemoryScreen&) {
         app.QueueUpdate([&app] { app.DropPendingInput(); });
         EXPECT_EQ(app.RunPending(), 1);
       }},
      {"by an awaited update",
       [](Application& app, MemoryScreen&) {
         std::thread task([&app] { EXPECT_TRUE(app.QueueUpdateDraw([&app] { app.DropPendingInput(); })); });
         EXPECT_EQ(app.RunPendingFor(std::chrono::seconds(5)), 1);
         task.join();
       }},
  };
  for (const auto& [how, open] : openings) {
    for (Moment when : {Moment::NextDrop, Moment::NextPresent}) {
      SCOPED_TRACE(std::string(how) + (when == Moment::NextDrop ? ", keys after the drop" : ", keys at the draw"));
      auto screen = std::make_shared<MemoryScreen>(20, 4);
      Application app(screen);
      auto asker = std::make_shared<Asker>();
      asker->app = &app;
      app.SetRoot(asker);
      app.Draw();
      screen->InjectAt(when, {Event::Of(Key::Enter), Event::Char('y')});
      const int drawn = screen->PresentCount();
      open(app, *screen);
      EXPECT_GT(screen->PresentCount(), drawn);
      EXPECT_EQ(screen->PendingKeys(), 0);
      EXPECT_EQ(app.ReadInput(), 0);
      EXPECT_EQ(std::ranges::count(asker->trace, "Enter"), 0);
      EXPECT_EQ(std::ranges::count(asker->trace, "Rune[y]"), 0);
      screen->InjectKey(Event::Of(Key::Enter));
      EXPECT_EQ(app.ReadInput(), 1);
      ASSERT_FALSE(asker->trace.empty());
      EXPECT_EQ(asker->trace.back(), "Enter");
      // No question: keys that come while a frame is made are read next, all of them.
      screen->InjectAt(Moment::NextPresent, {Event::Char('a'), Event::Char('b')});
      app.Dispatch(Event::Char('x'));
      EXPECT_EQ(app.ReadInput(), 2);
      ASSERT_GE(asker->trace.size(), 3u);
      EXPECT_EQ(std::vector<std::string>(asker->trace.end() - 3, asker->trace.end()),
                (std::vector<std::string>{"Rune[x]", "Rune[a]", "Rune[b]"}));
    }
  }
}

TEST(Queue, RunsInOrderWithOneRedrawPerBatch) {
  auto screen = std::make_shared<MemoryScreen>(10, 2);
  Application app(screen);
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) app.QueueUpdate([&, i] { order.push_back(i); });
  int before = screen->PresentCount();
  EXPECT_EQ(app.RunPending(), 3);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(screen->PresentCount(), before + 1);
  EXPECT_EQ(app.RunPending(), 0);
  EXPECT_EQ(screen->PresentCount(), before + 1);

  // Waiting posts from other threads: each batch costs one redraw, and every waiter
  // returns only after the redraw that followed its update.
  std::atomic<int> released{0};
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i)
    posters.emplace_back([&] {
      int drawnBefore = screen->PresentCount();
      EXPECT_TRUE(app.QueueUpdateDraw());
      EXPECT_GT(screen->PresentCount(), drawnBefore);
      ++released;
    });
  int batches = 0, ran = 0;
  before = screen->PresentCount();
  while (ran < 4) {
    int n = app.RunPendingFor(std::chrono::seconds(5));
    ASSERT_GT(n, 0);
    ran += n;
    ++batches;
  }
  for (auto& t : posters) t.join();
  EXPECT_EQ(released.load(), 4);
  EXPECT_EQ(screen->PresentCount(), before + batches);
}

TEST(Queue, LoopThreadPostAndWaitIsRefused) {
  auto screen = std::make_shared<MemoryScreen>(10, 2);
  Application app(screen);
  app.Draw();  // this thread is now the loop thread
  bool ran = false;
  auto st = app.QueueUpdateDraw([&] { ran = true; });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is("loop-thread"));
  // A post without waiting is fine from the loop.
  app.QueueUpdate([&] { ran = true; });
  EXPECT_EQ(app.RunPending(), 1);
  EXPECT_TRUE(ran);
}

TEST(Queue, RunningLoopServesPostsAndStopReleasesWaiters) {
  auto screen = std::make_shared<MemoryScreen>(20, 3);
  auto app = std::make_shared<Application>(screen);
  auto view = TextView::New();
  app->SetRoot(view);
  std::vector<std::string> keysSeen;  // loop thread only until a waiter returns
  app->SetInputCapture([&](const Event& ev) -> std::optional<Event> {
    keysSeen.push_back(ev.Name());
    return ev;
  });
  std::atomic<int> ranBeforeRun{0};
  // Accepted before Run starts.
  std::thread early([&] { EXPECT_TRUE(app->QueueUpdateDraw([&] { ++ranBeforeRun; })); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Status misuse;
  std::thread loop([&] {
    auto st = app->Run();
    EXPECT_TRUE(st) << st.error().what();
  });
  early.join();
  EXPECT_EQ(ranBeforeRun.load(), 1);

  ASSERT_TRUE(app->QueueUpdateDraw([&] {
    view->SetText("hello");
    misuse = app->QueueUpdateDraw({});
  }));
  // Redrawn before the waiter was released.
  EXPECT_TRUE(screen->Contains("hello"));
  ASSERT_FALSE(misuse);
  EXPECT_TRUE(misuse.error().Is("loop-thread"));

  // Keys injected into the screen are routed by the loop, before a later post runs.
  screen->InjectKey(Event::Of(Key::Esc));
  screen->InjectText("q");
  ASSERT_TRUE(app->QueueUpdateDraw({}));
  EXPECT_EQ(keysSeen, (std::vector<std::string>{"Esc", "Rune[q]"}));

  // A waiter blocked behind a long update is released by Stop.
  std::atomic<bool> blockerIn{false};
  std::thread blocker([&] {
    (void)app->QueueUpdateDraw([&] {
      blockerIn = true;
      app->Stop();
    });
  });
  blocker.join();
  loop.join();
  EXPECT_TRUE(blockerIn.load());
  auto after = app->QueueUpdateDraw([] { FAIL() << "ran after Stop"; });
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().Is("stopped"));
}

TEST(Queue, SuspendLeavesAndRepaints) {
  auto screen = std::make_shared<MemoryScreen>(20, 3);
  Application app(screen);
  auto view = TextView::New();
  view->SetText("screen");
  app.SetRoot(view);
  app.Draw();
  int full = screen->FullPresentCount();
  bool insideSuspended = false;
  EXPECT_TRUE(app.Suspend([&] { insideSuspended = screen->Suspended(); }));
  EXPECT_TRUE(insideSuspended);
  EXPECT_FALSE(screen->Suspended());
  EXPECT_EQ(screen->FullPresentCount(), full + 1);
  EXPECT_TRUE(screen->Contains("screen"));
}

TEST(Queue, RunFailsClearlyWithoutTerminal) {
  auto screen = std::make_shared<MemoryScreen>(20, 3);
  screen->FailInit("no terminal: standard input and output must be a terminal");
  Application app(screen);
  auto st = app.Run();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().what().find("no terminal"), std::string::npos);
}

TEST(Queue, ExceptionFromHandlerGivesTheScreenBackFirst) {
  auto screen = std::make_shared<MemoryScreen>(20, 3);
  Application app(screen);
  app.SetRoot(TextView::New());
  app.SetInputCapture([](const Event&) -> std::optional<Event> { throw std::runtime_error("handler broke"); });
  screen->InjectKey(Event::Char('x'));
  bool caught = false;
  try {
    (void)app.Run();
  } catch (const std::runtime_error& e) {
    caught = true;
    EXPECT_STREQ(e.what(), "handler broke");
    EXPECT_FALSE(screen->Active());
  }
  EXPECT_TRUE(caught);
  EXPECT_FALSE(app.QueueUpdateDraw({}));  // the loop is gone: posts return at once
}

TEST(Screen, ControlCharactersNeverReachTheGrid) {
  auto screen = std::make_shared<MemoryScreen>(30, 2);
  Application app(screen);
  auto view = TextView::New();
  view->SetText(
      "a\x1b[2Jb\x07"
      "c\rd\u009b!");
  app.SetRoot(view);
  app.Draw();
  for (int x = 0; x < 30; ++x) {
    char32_t ch = screen->CellAt(x, 0).ch;
    EXPECT_TRUE(ch == 0 || (ch >= 0x20 && !(ch >= 0x7f && ch < 0xa0))) << int(ch) << " at " << x;
  }
  EXPECT_EQ(screen->Line(0).substr(0, 8), "a[2Jbcd!");
}

TEST(Screen, ResizeRelayoutsEveryPage) {
  auto screen = std::make_shared<MemoryScreen>(20, 4);
  Application app(screen);
  auto view = TextView::New();
  view->SetAlign(Align::Right);
  view->SetText("end");
  app.SetRoot(view);
  app.Draw();
  EXPECT_EQ(screen->Find("end"), (std::pair{17, 0}));
  screen->Resize(30, 4);
  app.Draw();
  EXPECT_EQ(screen->Find("end"), (std::pair{27, 0}));
}

}  // namespace
}  // namespace tarnwig::tui
