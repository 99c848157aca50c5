// App: the terminal UI application's shell. It owns the UI loop, the page stack, the page
// flow from the splash over the theme choice and the log-in to the dashboard, and holds
// the clouds' bindings the entry point built. Everything
// here runs on the UI loop unless its comment says otherwise; background tasks reach
// the loop only through the update queue.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/db/db.hpp"
#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"
#include "internal/tui/application.hpp"
#include "internal/tui/pages.hpp"
#include "internal/ui/dashboard/dashboard.hpp"
#include "internal/ui/dashboard/login_view.hpp"
#include "internal/ui/market/prefetch.hpp"
#include "internal/platform/tasks.hpp"

namespace tarnwig::ui {

struct AppOptions {
  std::shared_ptr<db::DB> db;
  // Every cloud the entry point bound, in probe order; the same list reaches every screen.
  cloud::Bindings bindings;
  // Null: the real terminal.
  std::shared_ptr<tui::Screen> screen;
  // Null: real timers and threads.
  std::shared_ptr<platform::TaskPool> scheduler;
  // The file the ACTIVITY LOG panel follows; empty: today's activity log.
  std::string logPath;
};

class App : public std::enable_shared_from_this<App> {
 public:
  explicit App(AppOptions options);

  // Main thread: builds the pages and runs the UI loop until the user quits. Returns the
  // loop's error. A fault on the loop is logged and ends the process with status 1.
  [[nodiscard]] Status Run();
  // What Run does before the loop starts (tests drive the loop themselves).
  void Prepare();

  void SwitchPage(const std::string& name);
  // The log-in's completion: takes the subscription its checks asked for.
  void OnLoginComplete();
  void Quit();

  void ApplyTheme();
  void ShowThemeSelection();

  // Read access for the screens and tests.
  tui::Application& application() { return *app_; }
  const std::shared_ptr<tui::Pages>& pages() const { return pages_; }
  // The dashboard; exists once Prepare ran.
  Dashboard& dashboard() const { return *dashboard_; }
  const std::string& currentPage() const { return currentPage_; }
  bool loggedIn() const { return loggedIn_; }

 private:
  // What the log-in asks of the providers, asked off the loop (the splash timer's or the
  // theme save's task) and handed to the update that shows the log-in.
  struct LoginCheck {
    LoginAnswers answers{};
    // The subscription ID (or why not), when a provider was usable and the per-subscription
    // cloud's probe passed.
    std::optional<Result<std::string>> subscription;
  };
  // Any thread but the loop.
  LoginCheck checkLogin() const;
  void splashDone(bool needsTheme, const LoginCheck& check);
  void chooseTheme(const std::string& name);
  std::optional<tui::Event> handleKey(const tui::Event& ev);
  void prefetchMarketOffers();
  // Removes a page, keeping its widget alive until the next key (its handler may be running).
  void removePage(const std::string& name);

  AppOptions opts_;
  std::shared_ptr<platform::TaskPool> scheduler_;
  std::shared_ptr<tui::Application> app_;
  std::shared_ptr<tui::Pages> pages_;
  std::shared_ptr<Dashboard> dashboard_;
  std::shared_ptr<LoginView> loginView_;
  std::shared_ptr<LoginView> pendingLoginView_;
  std::optional<Result<std::string>> loginSubscription_;
  std::vector<tui::WidgetPtr> retired_;
  std::shared_ptr<PrefetchGate> prefetchGate_ = std::make_shared<PrefetchGate>();
  bool loggedIn_ = false;
  bool prepared_ = false;
  bool themeChosen_ = false;
  std::string currentPage_;
};

// The App for the entry point.
std::shared_ptr<App> NewApp(AppOptions options);

}  // namespace tarnwig::ui
