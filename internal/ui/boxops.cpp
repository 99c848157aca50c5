// The box list operations of the App (refresh and merge, placeholders, state changes, the
// delete and power actions with their confirmations) and the launchers of the market, the
// rental wizard and the SSH hand-over.
#include <mutex>
#include <set>

#include <fmt/printf.h>

#include "internal/activitylog/activitylog.hpp"
#include "internal/cloud/adapters.hpp"
#include "internal/cloud/box_list.hpp"
#include "internal/cloud/log_cut.hpp"
#include "internal/tui/text.hpp"
#include "internal/ui/app.hpp"
#include "internal/ui/launch.hpp"
#include "internal/ui/mutate.hpp"
#include "internal/ui/rent_dialog.hpp"
#include "internal/ui/rent_providers.hpp"
#include "internal/ui/ssh_action.hpp"
#include "internal/ui/debuglog.hpp"
#include "internal/ui/dialogs.hpp"

namespace tarnwig::ui {

using platform::Fail;

using models::Box;
using tui::Escape;

namespace {

// Only ID and cloud are used to find the row when the ID is set, so a later rename or re-sort does
// not redirect a state change to another box.
BoxKey keyOf(const Box& b) { return {b.Name, b.Cloud, b.ID}; }

// The box name and the profile's delete-effect line are both escaped for the dialog's markup. A
// cloud without a profile or without a deleteEffect gets the shorter two-line prompt.
std::string deleteConfirmText(const Box& b) {
  std::string name = Escape(b.Name);
  const auto* profile = cloud::ProfileFor(b.Cloud);
  if (profile && profile->deleteEffect)
    return fmt::sprintf("Are you sure you want to NUKE (delete) %s?\n%s\nThis action cannot be undone.", name,
                        Escape(profile->deleteEffect(b)));
  return fmt::sprintf("Are you sure you want to NUKE (delete) %s?\nThis action cannot be undone.", name);
}

}  // namespace

// The clouds whose ticker refresh has not ended yet; the ticker task claims, the list
// tasks release.
struct App::TickState {
  // Guards busy, which the ticker task and the list tasks touch from different tasks.
  std::mutex mu;
  std::set<std::string> busy;
  // False when the cloud is already in the set, meaning the previous tick's listing for it has not
  // released yet.
  bool Claim(const std::string& cloud) {
    std::lock_guard l(mu);
    return busy.insert(cloud).second;
  }
  // Erasing a cloud that is not in the set does nothing.
  void Release(const std::string& cloud) {
    std::lock_guard l(mu);
    busy.erase(cloud);
  }
};

// Passes no tick state, so manual refreshes never claim or skip a cloud and may overlap a tick's
// listing.
void App::RefreshBoxes() {
  // Never on the caller's task: the caller is mostly the UI loop, which only takes answers.
  auto self = shared_from_this();
  scheduler_->Go([self] { self->startRefresh(nullptr); });
}

void App::refreshTick() {
  // Ticks run one after another on the ticker's task, which alone sets this up.
  if (!tick_) tick_ = std::make_shared<TickState>();
  startRefresh(tick_);
}

// Each path after a successful Claim must release the cloud: the unusable branch does it at once,
// and the list task does it after listing. A missed Release would make every later tick skip that
// cloud.
void App::startRefresh(const std::shared_ptr<TickState>& tick) {
  auto self = shared_from_this();
  auto app = app_;
  for (const auto& provider : providers_.InOrder()) {
    std::string cloud = provider->Cloud();
    if (tick && !tick->Claim(cloud)) {
      LogTUI("Refresh tick: %s still in flight, skipped", cloud);
      continue;
    }
    // Every probe runs in turn; a list task starts as soon as its probe passes.
    std::string sub;
    // Clouds that list by subscription count as unusable until a subscription is selected; other
    // clouds list with an empty sub.
    bool usable = provider->Usable();
    const auto* profile = cloud::ProfileFor(cloud);
    if (usable && profile && profile->listsBySubscription) {
      usable = !selectedSub_.empty();
      sub = selectedSub_;
    }
    if (!usable) {
      if (tick) tick->Release(cloud);
      continue;
    }
    // The task captures self, so the App stays alive until the listing ends even if the UI drops
    // it.
    scheduler_->Go([self, app, provider, cloud, sub, tick] {
      auto listed = provider->ListBoxes(sub);
      if (!listed) {
        // The provider's rows stay as they were. The adapter's own line has the tool's output;
        // this one names the operation only.
        activitylog::Logf("Box refresh: listing %s boxes failed: %s", cloud,
                          tarnwig::cloud::CutForLog(listed.error().message()));
      } else {
        // One box per ID and table order are settled here, off the UI loop.
        (void)app->QueueUpdateDraw([self, cloud, answer = Answer(std::move(*listed))]() mutable {
          // The merge runs on the UI loop, the only place boxes_ is touched. mergeAnswer keeps
          // other clouds' rows and replaces this cloud's rows with the answer. Placeholders stay
          // until a listed box has their name, and a repeated non-empty ID is kept once.
          self->mergeBoxes(std::move(answer), cloud);
        });
      }
      if (tick) tick->Release(cloud);
    });
  }
}

void App::mergeBoxes(Answer answer, const std::string& cloud) {
  // The retired list's room serves the next listing.
  tarnwig::cloud::RecycleBoxList(mergeAnswer(boxes_, std::move(answer), cloud));
  // The table and footer are redrawn from boxes_.
  boxTable_->Update(boxes_);
  updateFooter();
}

// The box is appended unsorted. An ID starting with "provisioning-" lets it survive merges of its
// cloud until the listing shows a box of the same name.
void App::addProvisioningBox(const Box& box) {
  boxes_.push_back(box);
  boxTable_->Update(boxes_);
  updateFooter();
}

// With an empty ID, setBoxState skips the ID search and changes the first box of that name in any
// cloud.
void App::updateBoxState(const std::string& name, const std::string& state) {
  updateBoxState(BoxKey{name, "", ""}, state);
}

void App::updateBoxState(const BoxKey& key, const std::string& state) {
  // A key that matches nothing leaves the list unchanged. The footer is not redrawn, since state
  // never changes the count or the monthly sum.
  setBoxState(boxes_, key, state);
  boxTable_->Update(boxes_);
}

void App::handleRefresh() {
  auto self = shared_from_this();
  auto app = app_;
  // The key handler returns at once; the refresh is started later from the UI loop, which hands it
  // to another task again.
  scheduler_->Go([self, app] { (void)app->QueueUpdateDraw([self] { self->RefreshBoxes(); }); });
}

std::optional<Box> App::selectedBox() const {
  if (!boxTable_) return std::nullopt;
  // Table row 1 maps to boxes_[0]; row 0 or a row past the end gives no box. The box is returned
  // as a copy, so later list changes do not affect it.
  return boxAtRow(boxes_, boxTable_->GetSelection().first);
}

namespace {

// The confirmation's own keys: Esc closes it, Tab and Backtab stay inside.
tui::InputCapture confirmCapture(std::weak_ptr<App> weak, std::function<void()> close) {
  // Esc closes only while the App still exists. Tab and Backtab are swallowed so focus cannot
  // leave the dialog; other keys pass through.
  return [weak, close](const tui::Event& ev) -> std::optional<tui::Event> {
    if (ev.key == tui::Key::Esc) {
      if (weak.lock()) close();
      return std::nullopt;
    }
    if (ev.key == tui::Key::Tab || ev.key == tui::Key::Backtab) return std::nullopt;
    return ev;
  };
}

}  // namespace

// The copy fixes the box as it was when prompted. Confirming closes the dialog, marks the box
// unknown, calls the provider on a task, then finishes in deleteDone on the UI loop.
void App::handleDelete() {
  auto box = selectedBox();
  if (!box) return;
  Box copy = *box;
  auto dialog = newDialog(deleteConfirmText(copy), {"NUKE IT", "Cancel"});
  std::weak_ptr<App> weak = weak_from_this();
  auto close = [weak] {
    if (auto self = weak.lock()) {
      self->removePage("modal");
      self->switchPage("main");
    }
  };
  dialog->SetInputCapture(confirmCapture(weak, close));
  dialog->SetDoneFunc([weak, close, copy](int, const std::string& label) {
    close();
    auto self = weak.lock();
    if (!self || label != "NUKE IT") return;
    // The interim unknown state is undone by deleteDone on failure, using copy.State.
    self->updateBoxState(keyOf(copy), models::kStateUnknown);
    auto provider = self->providers_.ForCloud(copy.Cloud);
    auto app = self->app_;
    // A false return from the empty QueueUpdateDraw ends the task before any provider call. A
    // missing provider becomes a failed Status instead of a crash.
    self->scheduler_->Go([self, app, provider, copy] {
      // Show the interim state before the provider call holds this task.
      if (!app->QueueUpdateDraw()) return;
      Status result = provider ? provider->Delete(copy) : Status(Fail(fmt::sprintf("unsupported cloud: %s", copy.Cloud)));
      (void)app->QueueUpdateDraw([self, copy, result] { self->deleteDone(copy, result); });
    });
  });
  // Both confirmations use the page name "modal", which close removes.
  pages_->AddPage("modal", dialog, true, true);
}

void App::deleteDone(const Box& copy, const Status& result) {
  if (!result) {
    LogTUI("Delete failed: %s", result.error().what());
    std::weak_ptr<App> weak = weak_from_this();
    showNotice("delete-error",
               fmt::sprintf("Failed to delete %s:\n\n%s", Escape(copy.Name), Escape(result.error().what())),
               [weak, copy] {
                 // However the notice goes, the box gets its former state back.
                 if (auto self = weak.lock()) self->updateBoxState(keyOf(copy), copy.State);
               });
    return;
  }
  // Removes every row of that cloud with the same ID. With an empty ID, that is every ID-less row
  // of the cloud.
  removeBox(boxes_, copy.Cloud, copy.ID);
  boxTable_->Update(boxes_);
  updateFooter();
}

// Only kPowerOn offers Stop; any other power state, unknown included, offers Start.
void App::handlePower() {
  auto box = selectedBox();
  if (!box) return;
  Box copy = *box;
  std::string action = copy.PowerState == models::kPowerOn ? "Stop" : "Start";
  auto dialog = newDialog(fmt::sprintf("Do you want to %s %s?", action, Escape(copy.Name)), {action, "Cancel"});
  std::weak_ptr<App> weak = weak_from_this();
  auto close = [weak] {
    if (auto self = weak.lock()) {
      self->removePage("modal");
      self->switchPage("main");
    }
  };
  dialog->SetInputCapture(confirmCapture(weak, close));
  dialog->SetDoneFunc([weak, close, copy, action](int, const std::string& label) {
    close();
    auto self = weak.lock();
    // The confirm button's label is the action itself, so the comparison tells confirm from
    // Cancel.
    if (!self || label != action) return;
    auto provider = self->providers_.ForCloud(copy.Cloud);
    auto app = self->app_;
    self->scheduler_->Go([self, app, provider, copy, action] {
      if (!app->QueueUpdateDraw()) return;
      Status result;
      if (!provider) result = Fail(fmt::sprintf("unsupported cloud: %s", copy.Cloud));
      else result = action == "Start" ? provider->PowerOn(copy) : provider->PowerOff(copy);
      (void)app->QueueUpdateDraw([self, copy, action, result] { self->powerDone(copy, action, result); });
    });
  });
  pages_->AddPage("modal", dialog, true, true);
}

void App::powerDone(const Box& copy, const std::string& action, const Status& result) {
  if (!result) {
    LogTUI("Power %s failed: %s", action, result.error().what());
    showNotice("power-error", fmt::sprintf("Failed to %s %s:\n\n%s", action, Escape(copy.Name),
                                           Escape(result.error().what())));
    return;
  }
  // setBoxState also sets PowerState from running or stopped, so the next prompt offers the
  // opposite action. The refresh then replaces this guess with the provider's answer. On failure
  // nothing was changed beforehand, so nothing is restored.
  updateBoxState(keyOf(copy), action == "Start" ? models::kStateRunning : models::kStateStopped);
  RefreshBoxes();
}

void App::handleMarket() {
  MarketLaunch l;
  l.app = app_.get();
  l.pages = pages_;
  l.db = opts_.db;
  l.adapters = opts_.adapters;
  std::weak_ptr<App> weak = weak_from_this();
  // Every callback holds only a weak pointer, so a market view outliving the App does nothing.
  l.onClose = [weak] {
    if (auto self = weak.lock()) self->switchPage("main");
  };
  l.addBox = [weak](const models::Box& b) {
    if (auto self = weak.lock()) self->addProvisioningBox(b);
  };
  l.updateBox = [weak](const BoxKey& k, const models::BoxState& st) {
    if (auto self = weak.lock()) self->updateBoxState(k, st);
  };
  l.switchPage = [weak](const std::string& name) {
    if (auto self = weak.lock()) self->switchPage(name);
  };
  launchMarket(l);
}

void App::handleRent() {
  RentDialogDeps d;
  d.app = app_.get();
  d.pages = pages_;
  d.db = opts_.db;
  d.providers = BindRentProviders(opts_.adapters);
  std::weak_ptr<App> weak = weak_from_this();
  d.onRented = [weak] {
    if (auto self = weak.lock()) self->RefreshBoxes();
  };
  d.addBox = [weak](const models::Box& b) {
    if (auto self = weak.lock()) self->addProvisioningBox(b);
  };
  d.updateBox = [weak](const BoxKey& k, const models::BoxState& st) {
    if (auto self = weak.lock()) self->updateBoxState(k, st);
  };
  d.switchPage = [weak](const std::string& name) {
    if (auto self = weak.lock()) self->switchPage(name);
  };
  // The previous dialog is handed in and the returned one kept in its place.
  rentDialog_ = OpenRentDialog(std::move(d), rentDialog_);
}
void App::handleMutate() {
  auto box = selectedBox();
  if (!box) return;
  Box copy = *box;
  const auto* profile = cloud::ProfileFor(copy.Cloud);
  auto ops = providers_.ForCloud(copy.Cloud);
  // A missing profile or a non-resizable cloud reports unsupported. A resizable cloud without
  // configured ops reports the profile's label as not configured.
  if (!profile || !profile->resizable || !ops) {
    showNotice("mutate-error", !profile || !profile->resizable
                                   ? fmt::sprintf("Resize is not supported for %s boxes yet.", Escape(copy.Cloud))
                                   : profile->label + " provider not configured");
    return;
  }
  std::weak_ptr<App> weak = weak_from_this();
  auto onMutate = [weak, ops, copy](const std::string& size) {
    auto self = weak.lock();
    if (!self) return;
    self->switchPage("main");
    auto app = self->app_;
    self->scheduler_->Go([self, app, ops, copy, size] {
      if (!app->QueueUpdateDraw()) return;
      Status result = ops->Resize(copy, size);
      (void)app->QueueUpdateDraw([self, copy, result] {
        // A successful resize refreshes from the provider instead of editing the row locally.
        if (result) {
          self->RefreshBoxes();
          return;
        }
        LogTUI("Resize failed: %s", result.error().what());
        self->showNotice("resize-error", fmt::sprintf("Failed to resize %s:\n\n%s", Escape(copy.Name),
                                                      Escape(result.error().what())));
      });
    });
  };
  auto switchTo = [weak](const std::string& name) {
    if (auto self = weak.lock()) self->switchPage(name);
  };
  auto sched = scheduler_;
  mutateDialog_ = NewMutateDialog(app_.get(), pages_, ops, copy, onMutate, switchTo,
                                  [sched](std::function<void()> fn) { sched->Go(std::move(fn)); });
  mutateDialog_->createLayout();
  // Any earlier "mutate" page is removed first, so only one is registered.
  if (pages_->HasPage("mutate")) removePage("mutate");
  pages_->AddPage("mutate", mutateDialog_->flex(), true, true);
  switchPage("mutate");
}
void App::handleSSH() {
  SSHHost host;
  host.app = app_;
  host.db = opts_.db;
  std::weak_ptr<App> weak = weak_from_this();
  host.addPage = [weak](const std::string& name, tui::WidgetPtr page) {
    if (auto self = weak.lock()) self->pages_->AddPage(name, std::move(page), true, true);
  };
  host.removePage = [weak](const std::string& name) {
    if (auto self = weak.lock()) self->removePage(name);
  };
  host.switchPage = [weak](const std::string& name) {
    if (auto self = weak.lock()) self->switchPage(name);
  };
  // An empty selection is passed on as is.
  handleSSHAction(host, selectedBox());
}

}  // namespace tarnwig::ui
