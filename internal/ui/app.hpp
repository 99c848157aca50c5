// App: the terminal UI application. It owns the UI loop, the page stack, the dashboard's
// widgets and the box list, and holds the providers the entry point built. Everything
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
#include "internal/tui/textview.hpp"
#include "internal/ui/actions.hpp"
#include "internal/ui/boxlist.hpp"
#include "internal/ui/login.hpp"
#include "internal/ui/logviewer.hpp"
#include "internal/ui/prefetch.hpp"
#include "internal/ui/providers.hpp"
#include "internal/ui/scheduler.hpp"
#include "internal/ui/table.hpp"

namespace tarnwig::ui {

struct AppOptions {
  std::shared_ptr<db::DB> db;
  // The five adapters; the market and the rental screens bind them per cloud.
  cloud::Adapters adapters;
  // The shell's view of the providers; when all are null, bound from `adapters`.
  Providers providers;
  // Null: the real terminal.
  std::shared_ptr<tui::Screen> screen;
  // Null: real timers and threads.
  std::shared_ptr<Scheduler> scheduler;
  // The file the ACTIVITY LOG panel follows; empty: today's activity log.
  std::string logPath;
};

class RentDialog;
class MutateDialog;

class App : public std::enable_shared_from_this<App> {
 public:
  explicit App(AppOptions options);

  // Main thread: builds the pages and runs the UI loop until the user quits. Returns the
  // loop's error. A fault on the loop is logged and ends the process with status 1.
  [[nodiscard]] Status Run();
  // What Run does before the loop starts (tests drive the loop themselves).
  void Prepare();

  void switchPage(const std::string& name);
  // The log-in's completion: takes the Azure subscription its checks asked for.
  void onLoginComplete();

  // Box list operations (the dashboard steps that change the list).
  // Any thread; returns at once. A task probes the providers in turn (their sign-in checks
  // may run tools) and starts one list task per usable provider.
  void RefreshBoxes();
  // The 60-second ticker's refresh: a provider whose previous tick is still listing or
  // waiting for its merge (the loop suspended, a hung tool) is left out of this tick, so
  // missed ticks never pile up behind the loop.
  void refreshTick();
  void addProvisioningBox(const models::Box& box);
  // By name; the first box of that name in table order.
  void updateBoxState(const std::string& name, const std::string& state);
  // By identity when the caller knows it.
  void updateBoxState(const BoxKey& key, const std::string& state);

  // Dashboard actions.
  void handleHelp();
  void handleDelete();
  void handlePower();
  void handleRefresh();
  void handleMarket();
  void handleRent();
  void handleMutate();
  void handleSSH();
  void quit();

  void applyTheme();
  void showThemeSelection();
  void updateFooter();

  // Read access for the screens and tests.
  tui::Application& application() { return *app_; }
  const std::shared_ptr<tui::Pages>& pages() const { return pages_; }
  const std::vector<models::Box>& boxes() const { return boxes_; }
  const std::string& currentPage() const { return currentPage_; }
  bool loggedIn() const { return loggedIn_; }
  const std::shared_ptr<BoxTable>& boxTable() const { return boxTable_; }
  const std::shared_ptr<ActionPanel>& actionList() const { return actionList_; }
  const std::shared_ptr<LogViewer>& logView() const { return logView_; }
  const std::shared_ptr<tui::TextView>& header() const { return header_; }
  const std::shared_ptr<tui::TextView>& footer() const { return footer_; }

 private:
  tui::WidgetPtr createMainLayout();
  std::shared_ptr<tui::TextView> createHeaderBar();
  std::shared_ptr<tui::TextView> createFooterBar();
  std::string renderHeaderText() const;
  void showBoxDetails(int row);
  // What the log-in asks of the providers, asked off the loop (the splash timer's or the
  // theme save's task) and handed to the update that shows the log-in.
  struct LoginCheck {
    LoginAnswers answers{};
    // Azure's subscription ID (or why not), when a provider was usable and Azure's probe passed.
    std::optional<Result<std::string>> subscription;
  };
  // Any thread but the loop.
  LoginCheck checkLogin() const;
  void splashDone(bool needsTheme, const LoginCheck& check);
  void chooseTheme(const std::string& name);
  std::optional<tui::Event> handleKey(const tui::Event& ev);
  std::optional<models::Box> selectedBox() const;
  struct TickState;
  // Probes and lists the providers; with `tick`, only those without a tick in flight.
  void startRefresh(const std::shared_ptr<TickState>& tick);
  void mergeBoxes(Answer answer, const std::string& cloud);
  // A notice with one "OK" button on its own page; onClose runs when the page goes.
  void showNotice(const std::string& page, const std::string& text, std::function<void()> onClose = {});
  void prefetchMarketOffers();
  // Removes a page, keeping its widget alive until the next key (its handler may be running).
  void removePage(const std::string& name);
  void deleteDone(const models::Box& copy, const Status& result);
  void powerDone(const models::Box& copy, const std::string& action, const Status& result);

  AppOptions opts_;
  Providers providers_;
  std::shared_ptr<Scheduler> scheduler_;
  std::shared_ptr<tui::Application> app_;
  std::shared_ptr<tui::Pages> pages_;
  std::vector<models::Box> boxes_;
  std::shared_ptr<BoxTable> boxTable_;
  std::shared_ptr<ActionPanel> actionList_;
  std::shared_ptr<LogViewer> logView_;
  std::shared_ptr<tui::TextView> footer_;
  std::shared_ptr<tui::TextView> header_;
  std::shared_ptr<LoginView> loginView_;
  std::shared_ptr<LoginView> pendingLoginView_;
  std::optional<Result<std::string>> loginSubscription_;
  std::vector<tui::WidgetPtr> retired_;
  std::shared_ptr<TickState> tick_;
  std::shared_ptr<PrefetchGate> prefetchGate_ = std::make_shared<PrefetchGate>();
  bool loggedIn_ = false;
  bool prepared_ = false;
  bool themeChosen_ = false;
  // Set on the loop before the first refresh starts; read by the refresh tasks afterwards.
  std::string selectedSub_;
  std::string currentPage_;
  // The open rental wizard, marked closed when a new one replaces it or Esc leaves it.
  std::shared_ptr<RentDialog> rentDialog_;
  std::shared_ptr<MutateDialog> mutateDialog_;
};

// The App for the entry point.
std::shared_ptr<App> NewApp(AppOptions options);

}  // namespace tarnwig::ui
