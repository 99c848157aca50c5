// Dashboard: the page "main" (header, box table, ACTIONS list, ACTIVITY LOG panel, footer),
// the box list it shows and the dashboard's actions (refresh, delete, power, resize, SSH,
// market, rent, help). The shell owns the loop and the page stack and hands both in; the
// dashboard asks the shell only to switch, remove a page or quit. Everything here runs on
// the UI loop unless its comment says otherwise; background tasks reach the loop only
// through the update queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/cloud/adapters.hpp"
#include "internal/db/db.hpp"
#include "internal/models/models.hpp"
#include "internal/tui/application.hpp"
#include "internal/tui/pages.hpp"
#include "internal/tui/textview.hpp"
#include "internal/ui/common/box_key.hpp"
#include "internal/platform/tasks.hpp"
#include "internal/ui/dashboard/action_panel.hpp"
#include "internal/ui/dashboard/box_list.hpp"
#include "internal/ui/dashboard/box_table.hpp"
#include "internal/ui/dashboard/log_viewer.hpp"

namespace tarnwig::ui {

class RentDialog;
class MutateDialog;

struct DashboardOptions {
  std::shared_ptr<db::DB> db;
  cloud::Bindings bindings;
  std::shared_ptr<platform::TaskPool> scheduler;
  std::shared_ptr<tui::Application> app;
  std::shared_ptr<tui::Pages> pages;
  // The file the ACTIVITY LOG panel follows; empty: today's activity log.
  std::string logPath;
  // What the dashboard asks of the shell (UI loop).
  std::function<void(const std::string&)> switchPage;
  // Removes a page, keeping its widget alive while its own handler may still run.
  std::function<void(const std::string&)> removePage;
  std::function<void()> quit;
};

class Dashboard : public std::enable_shared_from_this<Dashboard> {
 public:
  explicit Dashboard(DashboardOptions options);

  // The page "main"; built once, before the loop runs.
  tui::WidgetPtr CreateLayout();

  // Any thread; returns at once. Each cloud's lane probes it (its sign-in check may run
  // tools) and lists it when usable; a cloud whose lane still runs is listed once more when
  // that run ends, however often this is called. `fresh`: what the clouds say from now on
  // (the user's refresh, the refresh after a change), never an answer read before.
  void RefreshBoxes(bool fresh = true);
  // The 60-second ticker's refresh: a cloud whose lane still runs (a listing, or its merge
  // waiting for the loop) is left out of this tick, so missed ticks never pile up.
  void RefreshTick();
  // Before the first refresh: the subscription the per-subscription cloud is listed in.
  void SetSubscription(std::string id) { selectedSub_ = std::move(id); }
  // Adds a rental's placeholder and returns the key of the rental's own box: the
  // placeholder's ID, made unique among the rentals under way. Its box is the one its create
  // named, else the first box of its cloud and name listed after its create succeeded that
  // was not listed when the rental began.
  BoxKey AddProvisioningBox(const models::Box& box);
  // By name; the first box of that name in table order.
  void UpdateBoxState(const std::string& name, const std::string& state);
  // By identity when the caller knows it. On a rental's key it ends the rental: "unknown"
  // marks it failed (only its placeholder, which goes at its cloud's next listing), any other
  // state means created: the row reads "pending" until a listing shows the box, and with
  // createdID it carries that ID from now on, so actions reach the new box.
  void UpdateBoxState(const BoxKey& key, const std::string& state);

  void HandleHelp();
  void HandleDelete();
  void HandlePower();
  void HandleRefresh();
  void HandleMarket();
  void HandleRent();
  void HandleMutate();
  void HandleSSH();
  // Tab: the focus goes from the box table to the ACTIONS list and back.
  void SwitchFocus();
  // Leaving the wizard by Esc is its Cancel: a preflight still running must not rent.
  void CancelRent();

  void ApplyTheme();
  void UpdateFooter();
  // A notice with one "OK" button on its own page; onClose runs when the page goes.
  void ShowNotice(const std::string& page, const std::string& text, std::function<void()> onClose = {});

  const std::vector<models::Box>& boxes() const { return boxes_; }
  const std::shared_ptr<BoxTable>& boxTable() const { return boxTable_; }
  const std::shared_ptr<ActionPanel>& actionList() const { return actionList_; }
  const std::shared_ptr<LogViewer>& logView() const { return logView_; }
  const std::shared_ptr<tui::TextView>& header() const { return header_; }
  const std::shared_ptr<tui::TextView>& footer() const { return footer_; }

 private:
  std::shared_ptr<tui::TextView> createHeaderBar();
  std::shared_ptr<tui::TextView> createFooterBar();
  void showBoxDetails(int row);
  std::optional<models::Box> selectedBox() const;
  // The selected box when `action` may start on it now; else a notice says why (a box still
  // being created, another action on it still running) and nothing is returned. A failed
  // rental's row goes on a delete, without asking its cloud.
  std::optional<models::Box> boxForAction(const std::string& action);
  // An action on the box begins or ends: while it runs no other starts on that box, and
  // listings keep the row as the action shows it.
  void setBusy(const models::Box& box, const std::string& action);
  // Whether an action on the box still runs; then a notice says which.
  bool refusedWhileBusy(const models::Box& box);
  // The box of that cloud and ID in the list, if any.
  const models::Box* shownBox(const std::pair<std::string, std::string>& key) const;
  void clearBusy(const models::Box& box);
  // Before a merge of cloud's answer: each rental whose box the answer holds gives its row to
  // that box (the cursor follows it); a failed rental's placeholder goes, as does the row of
  // a created box that kMissesBeforeGone listings begun after its create did not show. Rows
  // of created boxes that stay are put into the answer. Returns the placeholders that go.
  std::set<std::string> settleRentals(Answer& answer, const std::string& cloud, std::uint64_t began);
  struct Lanes;
  static std::shared_ptr<Lanes> newLanes();
  // Starts each cloud's lane, or (unless `tick`) asks a running one to list once more.
  void startRefresh(bool tick);
  // The same for one cloud's lane.
  void requestLane(const std::shared_ptr<cloud::Binding>& provider, bool tick);
  // Listings of a created box's cloud that may lack it before its row goes.
  static constexpr int kMissesBeforeGone = 3;
  // One cloud's lane: probe, list and merge, again while asked to. On a task of the pool.
  void runLane(const std::shared_ptr<cloud::Binding>& provider);
  // `began`: the run mark taken when the listing began. A box of the answer read by an
  // earlier listing (its ListedAt) counts as that listing's answer.
  void mergeBoxes(Answer answer, const std::string& cloud, std::uint64_t began);
  // A change of this box through its cloud has just ended: listings begun before now show
  // the box as the program left it (gone, when deleted).
  void noteChanged(const models::Box& box, bool gone);
  void switchPage(const std::string& name) const;
  void removePage(const std::string& name) const;
  // What the market and the rental screens call back into the dashboard with.
  struct ScreenHooks {
    std::function<BoxKey(const models::Box&)> addBox;
    std::function<void(const BoxKey&, const models::BoxState&)> updateBox;
    std::function<void(const std::string&)> switchPage;
  };
  ScreenHooks screenHooks();
  void deleteDone(const models::Box& copy, const Status& result);
  void powerDone(const models::Box& copy, const std::string& action, const Status& result);
  void resizeDone(const models::Box& copy, const Status& result);
  // An action on the box (delete, start, stop, resize) begins: what listings read from now
  // on is kept for its failure.
  void beginChange(const models::Box& box);
  // The action failed: the row takes the word of the newest listing that read the box since
  // the action began (gone when it lacked the box), else the row from before the action.
  void restoreAfterFailure(const models::Box& copy);
  // A fresh listing of that cloud, queued behind one still running.
  void refreshCloud(const std::string& cloud);

  // Rows listed before their cloud's offers were cached take their size and price once the
  // cache has them (dashboard_prices.cpp). Made with the layout, before the first listing.
  struct Pricing;
  std::shared_ptr<Pricing> pricing_;
  void watchCachedOffers();
  // Any thread: the cloud has cached new offers.
  void offersCached(const std::string& cloud);
  // After a merge of cloud's listing begun at `began`: offers cached since it began price
  // the rows it left without.
  void priceAfterMerge(const std::string& cloud, std::uint64_t began);
  // Any thread: one pricing task per cloud at a time; news meanwhile makes it price again.
  void startPricing(const std::string& cloud);
  void priceRows(const std::shared_ptr<cloud::Binding>& binding);  // a task
  void takePrices(const std::vector<models::Box>& priced, const std::string& cloud);

  DashboardOptions opts_;
  std::vector<models::Box> boxes_;
  std::shared_ptr<BoxTable> boxTable_;
  std::shared_ptr<ActionPanel> actionList_;
  std::shared_ptr<LogViewer> logView_;
  std::shared_ptr<tui::TextView> footer_;
  std::shared_ptr<tui::TextView> header_;
  std::shared_ptr<Lanes> lanes_;
  // Listings and changes are ordered by run marks (cloud::BeginRunMark), the one counter
  // that also marks the rows an adapter gives from an earlier listing.
  // Each box changed (cloud and ID) with the mark taken when its change ended (when a failed
  // action began, for the row it left), and whether it went: what a listing read before then
  // may still show it as it was. Loop only.
  struct Changed {
    std::uint64_t at = 0;
    bool gone = false;
  };
  std::map<std::pair<std::string, std::string>, Changed> changedAt_;
  // Actions running (delete, start, stop, resize) by cloud and ID. Loop only.
  std::map<std::pair<std::string, std::string>, std::string> busy_;
  // Each action from its start until its failure is settled (a failed delete: until its
  // notice is closed), by cloud and ID: the mark taken when it began, and the row the last
  // listing read after that gave the box (`listed`; no row when it lacked the box). Loop only.
  struct Change {
    std::uint64_t began = 0;
    models::Box before;  // the row when it began
    bool listed = false;
    std::optional<models::Box> row;
  };
  std::map<std::pair<std::string, std::string>, Change> changing_;
  // The rentals under way, by their placeholder's ID, until their box is listed or their row
  // goes. Loop only.
  struct Rental {
    std::string cloud, name;
    std::set<std::string> known;  // the IDs of its cloud's namesakes listed when it began
    bool ended = false;
    bool failed = false;
    std::uint64_t endedAt = 0;  // the mark taken when its creation ended
    std::string createdID;      // the ID its create gave the new box (its row's ID from then on)
    int misses = 0;             // listings begun after its create that lacked its box
  };
  std::map<std::string, Rental> rentals_;
  // Set on the loop before the first refresh starts; read by the refresh tasks afterwards.
  std::string selectedSub_;
  // The open rental wizard, marked closed when a new one replaces it or Esc leaves it.
  std::shared_ptr<RentDialog> rentDialog_;
  std::shared_ptr<MutateDialog> mutateDialog_;
};

}  // namespace tarnwig::ui
