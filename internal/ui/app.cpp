/*
 * Builds and runs the terminal UI shell. Prepare loads the stored theme, adds the splash, login
 * and main pages, starts a market-offer prefetch and, when a theme is stored, starts the log-in
 * checks on a task. A timer after the splash waits for those checks and queues splashDone, which
 * shows either the theme dialog or the log-in page; chooseTheme saves the choice and runs the
 * checks off the loop before it shows the log-in. OnLoginComplete applies the subscription the
 * checks asked for, shows the dashboard and starts the periodic refresh. handleKey sees every key
 * first: Esc closes modals or returns to main, letters run dashboard actions once logged in, and q
 * or Ctrl-C stop the loop.
 */
#include "internal/platform/format.hpp"
#include "internal/ui/app.hpp"
#include "internal/ui/market/market_launch.hpp"

#include <algorithm>
#include <future>
#include <utility>

#include "internal/activitylog/activitylog.hpp"
#include "internal/platform/process.hpp"
#include "internal/startup/settings.hpp"
#include "internal/tui/text.hpp"
#include "internal/ui/common/debuglog.hpp"
#include "internal/ui/common/dialogs.hpp"
#include "internal/ui/pageflow.hpp"
#include "internal/ui/common/recover.hpp"
#include "internal/ui/splash.hpp"
#include "internal/ui/common/theme.hpp"

namespace tarnwig::ui {

using tui::Event;
using tui::Key;

namespace {
// The splash timer fires after this delay, then also waits for the log-in checks, so the splash
// can stay up longer than this.
constexpr auto kSplashTime = std::chrono::milliseconds(3500);
// Interval of the dashboard's RefreshTick, which is registered when the log-in completes.
constexpr auto kRefreshPeriod = std::chrono::seconds(60);

}  // namespace

App::App(AppOptions options) : opts_(std::move(options)) {
  // Null options fall back to the shared task pool and the real terminal, so tests can inject a
  // manual scheduler and a memory screen.
  scheduler_ = opts_.scheduler ? opts_.scheduler : platform::Tasks();
  app_ = opts_.screen ? std::make_shared<tui::Application>(opts_.screen) : std::make_shared<tui::Application>();
}

std::shared_ptr<App> NewApp(AppOptions options) { return std::make_shared<App>(std::move(options)); }

Status App::Run() {
  // A TUI log that cannot be opened is only noted in the activity log; startup goes on.
  if (auto s = InitTUILog(); !s) activitylog::Logf("Failed to init TUI log: %s", s.error().what());
  LogTUI("=== Application Starting ===");
  Status result;
  std::exception_ptr fault;
  // Any exception from Prepare or from the loop is captured rather than thrown, so it goes through
  // RecoverPanic; fault stays null on a normal exit.
  try {
    Prepare();
    LogTUI("Starting Application Run Loop - currentPage=%s", currentPage_);
    result = app_->Run();
  } catch (...) {
    fault = std::current_exception();
  }
  RecoverPanic(fault);
  CloseTUILog();
  // Quitting never waits for a provider tool that hangs.
  platform::KillRunningChildren();
  return result;
}

void App::Prepare() {
  // A second call returns at once, so pages, callbacks and timers are built only once per App.
  if (prepared_) return;
  prepared_ = true;
  auto settings = startup::LoadSettings();
  std::string theme = settings ? settings->Theme : std::string();
  useTheme(theme);
  pages_ = tui::Pages::New();
  // A failed read counts as no theme stored.
  bool needsTheme = theme.empty();
  LogTUI("Theme check: needsTheme=%s", needsTheme ? "true" : "false");

  // Callbacks capture only a weak pointer, so a widget or task that outlives the App does nothing
  // rather than keeping it alive.
  std::weak_ptr<App> weak = weak_from_this();
  loginView_ = NewLoginView(opts_.bindings, [weak] {
    if (auto self = weak.lock()) self->OnLoginComplete();
  });
  // Only the splash starts visible; login and main are added hidden and are shown later with
  // SwitchToPage.
  pages_->AddPage("splash", CreateSplashPage(), true, true);
  LogTUI("Added splash page (visible=true)");
  pages_->AddPage("login", loginView_->flex(), true, false);
  LogTUI("Added login page (always hidden initially)");
  DashboardOptions d;
  d.db = opts_.db;
  d.bindings = opts_.bindings;
  d.scheduler = scheduler_;
  d.app = app_;
  d.pages = pages_;
  d.logPath = opts_.logPath;
  d.switchPage = [weak](const std::string& name) {
    if (auto self = weak.lock()) self->SwitchPage(name);
  };
  d.removePage = [weak](const std::string& name) {
    if (auto self = weak.lock()) self->removePage(name);
  };
  d.quit = [weak] {
    if (auto self = weak.lock()) self->Quit();
  };
  dashboard_ = std::make_shared<Dashboard>(std::move(d));
  pages_->AddPage("main", dashboard_->CreateLayout(), true, false);
  LogTUI("Added main page (visible=false)");

  // Started during the splash; prefetchGate_ stops this call and the one in OnLoginComplete from
  // running two fetches at once.
  prefetchMarketOffers();
  LogTUI("Started pre-fetching market offers during splash");

  // The log-in's checks start with the splash, on a task, so the dashboard can follow the
  // splash at once; the theme choice runs them once it is made.
  std::shared_future<LoginCheck> login;
  // Without a stored theme, login is left invalid, so the splash timer does not wait and
  // chooseTheme runs the checks later.
  if (!needsTheme) {
    // The packaged_task sits in a shared_ptr so the copyable Go lambda and the future share one
    // task; if the App is gone the checks answer an empty LoginCheck.
    auto checks = std::make_shared<std::packaged_task<LoginCheck()>>([weak] {
      auto self = weak.lock();
      return self ? self->checkLogin() : LoginCheck{};
    });
    login = checks->get_future().share();
    scheduler_->Go([checks] { (*checks)(); });
  }
  auto app = app_;
  // This callback runs off the loop, so blocking on login.get() delays the splash without freezing
  // the UI; the answer is copied into the queued update.
  scheduler_->After(kSplashTime, [weak, app, needsTheme, login] {
    // The splash stays up until the checks have answered.
    LoginCheck check = login.valid() ? login.get() : LoginCheck{};
    (void)app->QueueUpdateDraw([weak, needsTheme, check] {
      if (auto self = weak.lock()) self->splashDone(needsTheme, check);
    });
  });
  // A returned nullopt swallows the key; returning the event passes it on to the focused widget,
  // which is also what happens once the App is gone.
  app_->SetInputCapture([weak](const Event& ev) -> std::optional<Event> {
    auto self = weak.lock();
    return self ? self->handleKey(ev) : std::optional<Event>(ev);
  });
  app_->SetRoot(pages_);
}

App::LoginCheck App::checkLogin() const {
  LoginCheck check;
  check.answers = loginView_->Probe();
  // What onLoginComplete asks of the cloud listed per subscription, asked only when the
  // log-in will complete.
  const bool any = std::find(check.answers.begin(), check.answers.end(), true) != check.answers.end();
  if (!any) return check;
  // The first usable provider whose cloud profile lists by subscription supplies the subscription
  // and the rest are skipped; a failed lookup is kept as an error for OnLoginComplete to show.
  for (const auto& provider : opts_.bindings.InOrder()) {
    const auto* profile = cloud::ProfileFor(provider->Cloud());
    if (profile && profile->listsBySubscription && provider->Usable()) {
      check.subscription = provider->CurrentSubscription();
      break;
    }
  }
  return check;
}

void App::splashDone(bool needsTheme, const LoginCheck& check) {
  LogTUI("=== Splash transition starting ===");
  pages_->RemovePage("splash");
  LogTUI("Splash: removed splash page");
  if (needsTheme) {
    // The log-in view waits here while the theme dialog is up; chooseTheme hands it the checks and
    // ApplyTheme colours it meanwhile.
    pendingLoginView_ = loginView_;
    LogTUI("Showing theme selection modal after splash");
    ShowThemeSelection();
  } else {
    loginSubscription_ = check.subscription;
    loginView_->SetApplication(app_, check.answers);
    currentPage_ = "login";
    pages_->SwitchToPage("login");
    LogTUI("Switched to login page after splash");
  }
  LogTUI("=== Splash transition complete ===");
  // Done last, since completing can call OnLoginComplete, which switches the page to main.
  if (!needsTheme) loginView_->CompleteIfDue();
}

void App::ShowThemeSelection() {
  auto dialog = newDialog(
      "Welcome to TarnWig!\n\nChoose your terminal color scheme:\n\n[yellow]Dark Mode[-]: Best for dark terminal "
      "backgrounds\n[yellow]Light Mode[-]: Best for light terminal backgrounds\n\n(This choice is saved and won't be "
      "asked again)",
      {"Dark Mode", "Light Mode"});
  std::weak_ptr<App> weak = weak_from_this();
  dialog->SetDoneFunc([weak](int index, const std::string&) {
    // Index 1 is the second button, Light Mode; every other index picks dark.
    if (auto self = weak.lock()) self->chooseTheme(index == 1 ? "light" : "dark");
  });
  pages_->AddPage("theme", dialog, true, true);
  currentPage_ = "theme";
  app_->SetFocus(dialog);
}

void App::chooseTheme(const std::string& name) {
  // One choice only: a second press while the first is saved would switch pages twice.
  if (themeChosen_) return;
  themeChosen_ = true;
  // A strong pointer keeps the App alive until the queued update has run.
  auto self = shared_from_this();
  auto app = app_;
  const bool logIn = pendingLoginView_ != nullptr;
  scheduler_->Go([self, app, name, logIn] {
    // A failed save is only logged; the chosen theme is still applied for this run.
    if (auto s = SetTheme(name); !s) {
      activitylog::Logf("Failed to save theme: %s", s.error().what());
      LogTUI("Failed to save theme: %s", s.error().what());
    }
    // The dialog stays up while the log-in's checks run.
    LoginCheck check;
    if (logIn) check = self->checkLogin();
    (void)app->QueueUpdateDraw([self, check] {
      // Colours are applied before the pages change, so the log-in is first drawn in the new
      // theme.
      self->ApplyTheme();
      self->pages_->RemovePage("theme");
      self->currentPage_ = "login";
      self->pages_->SwitchToPage("login");
      if (auto lv = std::move(self->pendingLoginView_)) {
        // Resets the moved-from pointer to null explicitly, so later ApplyTheme calls no longer
        // touch the log-in view.
        self->pendingLoginView_.reset();
        self->loginSubscription_ = check.subscription;
        lv->SetApplication(self->app_, check.answers);
        lv->CompleteIfDue();
      }
    });
  });
}

void App::SwitchPage(const std::string& name) {
  currentPage_ = name;
  pages_->SwitchToPage(name);
  LogTUI("Switched to page: %s", name);
  // Each time main is entered, focus returns to the box table.
  if (name == "main" && dashboard_) app_->SetFocus(dashboard_->boxTable());
}

std::optional<Event> App::handleKey(const Event& ev) {
  // No widget method runs now, so dialogs closed by their own buttons can go.
  retired_.clear();
  if (tuiDebugEnabled()) {
    auto focus = app_->GetFocus();
    LogTUI("Key: name=%s key=%d rune=%d mods=%d page=%s focus=%s", ev.Name(), static_cast<int>(ev.key),
           static_cast<int>(ev.rune), static_cast<int>(ev.mods), currentPage_, focus ? focus->Kind() : "none");
  }
  if (ev.key == Key::Esc) {
    auto visible = pages_->GetPageNames(true);
    // decideEsc looks at the visible pages and the current page and chooses one of three cases:
    // remove a modal, go back to main, or pass Esc on.
    EscAction act =
        decideEsc([&](std::string_view p) { return std::find(visible.begin(), visible.end(), p) != visible.end(); },
                  currentPage_);
    switch (act.kind) {
      case EscAction::Remove:
        removePage(act.page);
        LogTUI("Closed modal: %s", act.page);
        return std::nullopt;
      case EscAction::SwitchMain:
        // Leaving the wizard is its Cancel: a preflight still running must not rent.
        if (currentPage_ == "rent" || currentPage_ == "error") dashboard_->CancelRent();
        SwitchPage("main");
        return std::nullopt;
      case EscAction::PassOn: return ev;
    }
  }
  // Dashboard shortcuts work only on main after log-in; otherwise keys fall through to the quit
  // check and then to the widgets.
  if (currentPage_ == "main" && loggedIn_) {
    if (ev.key == Key::Tab) {
      // Under a dialog the focus must stay where the dialog's buttons answer.
      if (pages_->GetFrontPageName() != "main") return ev;
      dashboard_->SwitchFocus();
      LogTUI("Tab pressed - switching focus");
      return std::nullopt;
    }
    // Keys held with Ctrl or Alt are never actions; dashboardAction maps a rune to an action
    // letter, and anything outside these eight falls through.
    if (ev.key == Key::Rune && (ev.mods & (tui::ModCtrl | tui::ModAlt)) == 0) {
      switch (dashboardAction(ev.rune)) {
        case 'h':
          LogTUI("Action: Help");
          dashboard_->HandleHelp();
          return std::nullopt;
        case 'd':
          LogTUI("Action: Delete");
          dashboard_->HandleDelete();
          return std::nullopt;
        case 'f':
          LogTUI("Action: Refresh");
          dashboard_->HandleRefresh();
          return std::nullopt;
        case 'm':
          LogTUI("Action: Mutate");
          dashboard_->HandleMutate();
          return std::nullopt;
        case 'o':
          LogTUI("Action: Market");
          dashboard_->HandleMarket();
          return std::nullopt;
        case 'p':
          LogTUI("Action: Power");
          dashboard_->HandlePower();
          return std::nullopt;
        case 'r':
          LogTUI("Action: Rent");
          dashboard_->HandleRent();
          return std::nullopt;
        case 's':
          LogTUI("Action: SSH");
          dashboard_->HandleSSH();
          return std::nullopt;
        default: break;
      }
    }
  }
  // q quits only while focus is not on a text entry, so it can still be typed into fields; Ctrl-C
  // always quits, on every page.
  if (ev.key == Key::CtrlC || ((ev.IsRune(U'q') || ev.IsRune(U'Q')) && !app_->FocusIsTextEntry())) {
    Quit();
    return std::nullopt;
  }
  return ev;
}

void App::Quit() {
  LogTUI("Action: Quit");
  // Stopping the loop makes app_->Run return, so Run moves on to its cleanup.
  app_->Stop();
}

void App::removePage(const std::string& name) {
  // The page may be running the handler that asked for its removal; keep it until the
  // next key.
  if (auto w = pages_->GetPage(name)) retired_.push_back(std::move(w));
  pages_->RemovePage(name);
}

void App::OnLoginComplete() {
  LogTUI("=== onLoginComplete called ===");
  // Set before the switch, so handleKey accepts dashboard keys from the first key on main.
  loggedIn_ = true;
  std::optional<Error> subError;
  // Asked with the log-in's checks, off the loop.
  if (auto sub = std::exchange(loginSubscription_, std::nullopt)) {
    if (*sub) {
      dashboard_->SetSubscription(**sub);
    } else {
      LogTUI("Error getting subscription: %s", sub->error().what());
      subError = sub->error();
    }
  }
  LogTUI("onLoginComplete: switching to main page");
  SwitchPage("main");
  // Shown after the switch so the notice sits over the dashboard; the error text is escaped so
  // brackets in it are not read as colour tags.
  if (subError) {
    dashboard_->ShowNotice("sub-error",
                           platform::Sprintf("Azure subscription error:\n\n%s\n\nAzure boxes won't be available.",
                                             tui::Escape(subError->what())));
  }
  // The first listing may share the runs the log-in's own checks still have going.
  dashboard_->RefreshBoxes(false);
  prefetchMarketOffers();
  std::weak_ptr<Dashboard> weak = dashboard_;
  scheduler_->Every(kRefreshPeriod, [weak] {
    if (auto self = weak.lock()) self->RefreshTick();
  });
  LogTUI("=== onLoginComplete complete ===");
}

void App::ApplyTheme() {
  if (dashboard_) dashboard_->ApplyTheme();
  // The parked log-in view is coloured too, because it is shown only after the theme dialog
  // closes.
  if (pendingLoginView_) pendingLoginView_->ApplyColors();
}

// Returns at once; the fetch runs on a task of its own.
void App::prefetchMarketOffers() {
  // With no database nothing is fetched; TryStart fails while an earlier fetch is still running,
  // and the completion callback's Ended reopens the gate.
  if (!opts_.db || !prefetchGate_->TryStart()) return;
  startOfferPrefetch(*scheduler_, opts_.db, opts_.bindings, [gate = prefetchGate_] { gate->Ended(); });
}

}  // namespace tarnwig::ui
