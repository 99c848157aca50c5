// The dashboard's box list operations (refresh and merge, placeholders, state changes, the
// delete and power actions with their confirmations) and the launchers of the market, the
// rental wizard, resize and the SSH hand-over.
#include <algorithm>
#include <mutex>

#include "internal/platform/format.hpp"
#include "internal/platform/strings.hpp"
#include "internal/activitylog/activitylog.hpp"
#include "internal/cloud/adapters.hpp"
#include "internal/cloud/box_list.hpp"
#include "internal/cloud/log_cut.hpp"
#include "internal/cloud/tool_run.hpp"
#include "internal/tui/text.hpp"
#include "internal/ui/dashboard/dashboard.hpp"
#include "internal/ui/market/market_launch.hpp"
#include "internal/ui/dashboard/mutate.hpp"
#include "internal/ui/rent/rent_dialog.hpp"
#include "internal/ui/rent/rent_rules.hpp"
#include "internal/ui/dashboard/ssh_action.hpp"
#include "internal/ui/common/debuglog.hpp"
#include "internal/ui/common/dialogs.hpp"

namespace tarnwig::ui {

using platform::Fail;

using models::Box;
using tui::Escape;

namespace {

BoxKey keyOf(const Box& b) { return {b.Name, b.Cloud, b.ID}; }

std::string deleteConfirmText(const Box& b) {
  std::string name = Escape(b.Name);
  const auto* profile = cloud::ProfileFor(b.Cloud);
  if (profile && profile->deleteEffect)
    return platform::Sprintf("Are you sure you want to NUKE (delete) %s?\n%s\nThis action cannot be undone.", name,
                             Escape(profile->deleteEffect(b)));
  return platform::Sprintf("Are you sure you want to NUKE (delete) %s?\nThis action cannot be undone.", name);
}

}  // namespace

// Each cloud's refresh lane: whether its task runs, and whether a refresh was asked for
// while it ran (then it lists once more, beginning after that ask). So a hung tool holds
// one task and one run per cloud however often the user refreshes.
struct Dashboard::Lanes {
  std::mutex mu;
  struct Lane {
    bool running = false;
    bool again = false;
  };
  std::map<std::string, Lane> lanes;
  enum class Ask { Start, Queued, Busy };
  Ask Request(const std::string& cloud, bool tick) {
    std::lock_guard l(mu);
    Lane& lane = lanes[cloud];
    if (!lane.running) {
      lane.running = true;
      return Ask::Start;
    }
    if (tick) return Ask::Busy;
    lane.again = true;
    return Ask::Queued;
  }
  // After a run of the lane: true when it must run again.
  bool Again(const std::string& cloud, bool stop) {
    std::lock_guard l(mu);
    Lane& lane = lanes[cloud];
    if (lane.again && !stop) {
      lane.again = false;
      return true;
    }
    lane = Lane{};
    return false;
  }
};

void Dashboard::switchPage(const std::string& name) const {
  if (opts_.switchPage) opts_.switchPage(name);
}

void Dashboard::removePage(const std::string& name) const {
  if (opts_.removePage)
    opts_.removePage(name);
  else
    opts_.pages->RemovePage(name);
}

void Dashboard::ShowNotice(const std::string& page, const std::string& text, std::function<void()> onClose) {
  // Error texts from the tools can be long: the notice scrolls instead of cutting them.
  auto dialog = newNotice(text);
  std::weak_ptr<Dashboard> weak = weak_from_this();
  dialog->SetDoneFunc([weak, page] {
    if (auto self = weak.lock()) self->removePage(page);
  });
  opts_.pages->AddPage(page, dialog, true, true);
  if (onClose) opts_.pages->SetRemovedFunc(page, std::move(onClose));
}

void Dashboard::CancelRent() {
  if (rentDialog_) rentDialog_->MarkClosed();
}

void Dashboard::RefreshBoxes(bool fresh) {
  // Runs begun before this moment no longer answer anyone: not this refresh, nor a read
  // that would have joined them.
  if (fresh) tarnwig::cloud::AskFresh();
  startRefresh(false);
}

void Dashboard::RefreshTick() { startRefresh(true); }

std::shared_ptr<Dashboard::Lanes> Dashboard::newLanes() { return std::make_shared<Lanes>(); }

void Dashboard::startRefresh(bool tick) {
  for (const auto& provider : opts_.bindings.InOrder()) requestLane(provider, tick);
}

void Dashboard::refreshCloud(const std::string& cloud) {
  auto provider = opts_.bindings.ForCloud(cloud);
  if (!provider) return;
  tarnwig::cloud::AskFresh();
  requestLane(provider, false);
}

void Dashboard::requestLane(const std::shared_ptr<cloud::Binding>& provider, bool tick) {
  const std::string cloud = provider->Cloud();
  switch (lanes_->Request(cloud, tick)) {
    case Lanes::Ask::Start:
      // Never on the caller's task: the caller is mostly the UI loop, which only takes answers.
      opts_.scheduler->Go([self = shared_from_this(), provider] { self->runLane(provider); });
      break;
    case Lanes::Ask::Busy: LogTUI("Refresh tick: %s still in flight, skipped", cloud); break;
    case Lanes::Ask::Queued: break;
  }
}

void Dashboard::runLane(const std::shared_ptr<cloud::Binding>& provider) {
  auto self = shared_from_this();
  auto app = opts_.app;
  const std::string cloud = provider->Cloud();
  const auto* profile = cloud::ProfileFor(cloud);
  bool stopped = false;
  do {
    // Marked before the probe reads anything: every run of this pass begins after.
    const std::uint64_t began = tarnwig::cloud::BeginRunMark();
    std::string sub;
    bool usable = provider->Usable();
    if (usable && profile && profile->listsBySubscription) {
      usable = !selectedSub_.empty();
      sub = selectedSub_;
    }
    if (!usable) continue;
    auto listed = provider->ListBoxes(sub);
    if (!listed) {
      // The provider's rows stay as they were. The adapter's own line has the tool's output;
      // this one names the operation only.
      activitylog::Logf("Box refresh: listing %s boxes failed: %s", cloud,
                        tarnwig::cloud::CutForLog(listed.error().message()));
      continue;
    }
    // One box per ID and table order are settled here, off the UI loop.
    stopped = !app->QueueUpdateDraw([self, cloud, began, answer = Answer(std::move(*listed))]() mutable {
      self->mergeBoxes(std::move(answer), cloud, began);
    });
  } while (lanes_->Again(cloud, stopped));
}

const Box* Dashboard::shownBox(const std::pair<std::string, std::string>& key) const {
  for (const Box& b : boxes_)
    if (b.Cloud == key.first && b.ID == key.second) return &b;
  return nullptr;
}

void Dashboard::noteChanged(const Box& box, bool gone) {
  if (!box.ID.empty()) changedAt_[{box.Cloud, box.ID}] = Changed{tarnwig::cloud::BeginRunMark(), gone};
}

namespace {

// When the answer read the box of that ID: a box it gives from an earlier listing says so.
std::uint64_t readAt(const Answer& answer, const std::string& cloud, const std::string& id, std::uint64_t began) {
  const Box* listed = answer.Find(cloud, id);
  return listed && listed->ListedAt != 0 ? listed->ListedAt : began;
}

}  // namespace

void Dashboard::mergeBoxes(Answer answer, const std::string& cloud, std::uint64_t began) {
  // What a listing read since an action began is the box's row once that action failed.
  for (auto& [key, c] : changing_) {
    if (key.first != cloud || readAt(answer, cloud, key.second, began) < c.began) continue;
    c.listed = true;
    const Box* listed = answer.Find(cloud, key.second);
    c.row = listed ? std::optional<Box>(*listed) : std::nullopt;
  }
  // An answer that read the box before a change ended (a listing begun before it, or a row
  // kept from one) stays as the program left it (gone after a delete). One read after it is
  // the tool's word, and the note is no longer needed.
  for (auto it = changedAt_.begin(); it != changedAt_.end();) {
    if (it->first.first != cloud) {
      ++it;
      continue;
    }
    if (readAt(answer, cloud, it->first.second, began) > it->second.at) {
      it = changedAt_.erase(it);
      continue;
    }
    const Box* current = shownBox(it->first);
    if (it->second.gone || !current)
      answer.Remove(cloud, it->first.second);
    else
      answer.Put(*current);
    ++it;
  }
  // A box whose action still runs keeps the row the action shows.
  for (const auto& [key, action] : busy_) {
    if (key.first != cloud) continue;
    if (const Box* current = shownBox(key)) answer.Put(*current);
  }
  const std::set<std::string> going = settleRentals(answer, cloud, began);
  // The retired list's room serves the next listing.
  tarnwig::cloud::RecycleBoxList(mergeAnswer(boxes_, std::move(answer), cloud,
                                             [&](const Box& placeholder) { return !going.count(placeholder.ID); }));
  boxTable_->Update(boxes_);
  UpdateFooter();
  priceAfterMerge(cloud, began);
}

std::set<std::string> Dashboard::settleRentals(Answer& answer, const std::string& cloud, std::uint64_t began) {
  std::set<std::string> going;
  std::set<std::string> claimed;  // boxes that a create named, or that took a rental's place
  for (const auto& [id, r] : rentals_)
    if (r.cloud == cloud && !r.createdID.empty()) claimed.insert(r.createdID);
  // In placeholder order: of two rentals of one name, the one begun first takes the first box.
  for (auto it = rentals_.begin(); it != rentals_.end();) {
    const std::string& placeholder = it->first;
    Rental& r = it->second;
    // A rental under way claims nothing: a namesake listed now may be another rental's box.
    if (r.cloud != cloud || !r.ended) {
      ++it;
      continue;
    }
    bool done = false;
    const Box* row = shownBox({cloud, r.createdID.empty() ? placeholder : r.createdID});
    if (r.failed) {
      // A failed rental has no box. Its row goes with the first listing begun after the failure.
      if (began > r.endedAt) {
        going.insert(placeholder);
        done = true;
      }
    } else if (!row) {
      done = true;  // its row went with an action of the user's
    } else {
      const Box* own = nullptr;
      if (!r.createdID.empty()) {
        own = answer.Find(cloud, r.createdID);
        // A cloud whose IDs ignore case may list the box with a group part cased otherwise
        // than its create's answer had it.
        for (const Box& b : answer.boxes())
          if (!own && platform::EqualFold(b.ID, r.createdID)) own = &b;
        if (own && own->ID != r.createdID) boxTable_->Follow({cloud, r.createdID}, {cloud, own->ID});
      } else {
        // One of its name the cloud did not have when the rental began, and no other rental's.
        for (const Box& b : answer.boxes()) {
          if (b.Name == r.name && !b.ID.empty() && !r.known.count(b.ID) && !claimed.count(b.ID) && !isPlaceholder(b)) {
            own = &b;
            break;
          }
        }
      }
      if (own) {
        claimed.insert(own->ID);
        for (auto& entry : rentals_)
          if (entry.second.cloud == cloud && entry.second.name == r.name) entry.second.known.insert(own->ID);
        if (r.createdID.empty()) {
          going.insert(placeholder);
          boxTable_->Follow({cloud, placeholder}, {cloud, own->ID});
        }
        done = true;
      } else if (began > r.endedAt && ++r.misses >= kMissesBeforeGone) {
        activitylog::Logf(
            "Box refresh: %s on %s was not listed by %d listings since it was created; its row is removed", r.name,
            cloud, r.misses);
        if (r.createdID.empty()) going.insert(placeholder);
        done = true;  // a created box's row, not put into the answer, goes with the merge
      } else if (!r.createdID.empty()) {
        answer.Put(*row);
      }
    }
    it = done ? rentals_.erase(it) : std::next(it);
  }
  return going;
}

BoxKey Dashboard::AddProvisioningBox(const Box& box) {
  Box added = box;
  // Two rentals under way under one name each keep a row of their own.
  auto taken = [&](const std::string& id) {
    return rentals_.count(id) ||
           std::any_of(boxes_.begin(), boxes_.end(), [&](const Box& b) { return b.ID == id && b.Cloud == box.Cloud; });
  };
  for (int n = 2; taken(added.ID); ++n) added.ID = box.ID + "#" + std::to_string(n);
  Rental r{box.Cloud, box.Name, {}, false, false, 0, {}, 0};
  for (const Box& b : boxes_)
    if (b.Cloud == box.Cloud && b.Name == box.Name && !b.ID.empty()) r.known.insert(b.ID);
  rentals_[added.ID] = std::move(r);
  boxes_.push_back(added);
  boxTable_->Update(boxes_);
  UpdateFooter();
  return BoxKey{added.Name, added.Cloud, added.ID};
}

void Dashboard::UpdateBoxState(const std::string& name, const std::string& state) {
  UpdateBoxState(BoxKey{name, "", ""}, state);
}

void Dashboard::UpdateBoxState(const BoxKey& key, const std::string& state) {
  auto it = rentals_.find(key.id);
  if (it == rentals_.end() || it->second.cloud != key.cloud) {
    setBoxState(boxes_, key, state);
    boxTable_->Update(boxes_);
    return;
  }
  Rental& r = it->second;
  if (r.ended) return;
  r.ended = true;
  r.failed = state == models::kStateUnknown;
  r.endedAt = tarnwig::cloud::BeginRunMark();
  // A failure marks its placeholder, which no box has taken: a rental under way claims none.
  if (r.failed) {
    setBoxState(boxes_, key, state);
    boxTable_->Update(boxes_);
    return;
  }
  r.createdID = key.createdID;
  std::string rowID = key.id;
  if (!r.createdID.empty()) {
    if (shownBox({key.cloud, r.createdID})) {
      // Listed while the create ran: that row is the box.
      boxTable_->Follow({key.cloud, key.id}, {key.cloud, r.createdID});
      removeBox(boxes_, key.cloud, key.id);
      rentals_.erase(it);
      boxTable_->Update(boxes_);
      UpdateFooter();
      return;
    }
    // The row is the new box from now on: actions reach it by its ID and its group.
    for (Box& b : boxes_) {
      if (b.Cloud != key.cloud || b.ID != key.id) continue;
      b.ID = r.createdID;
      b.ResourceGroup = rentGroup(b.Cloud, b.Name);
    }
    boxTable_->Follow({key.cloud, key.id}, {key.cloud, r.createdID});
    rowID = r.createdID;
  }
  // Created, but no listing has shown it yet: what it runs as is the cloud's word.
  setBoxState(boxes_, {key.name, key.cloud, rowID}, kStateCreated);
  boxTable_->Update(boxes_);
}

std::optional<Box> Dashboard::boxForAction(const std::string& action) {
  auto box = selectedBox();
  if (!box) return std::nullopt;
  if (isPlaceholder(*box)) {
    auto it = rentals_.find(box->ID);
    const bool failed = it == rentals_.end() || it->second.failed;
    if (failed && action == "Delete") {
      // The cloud never had it: only the row goes.
      removeBox(boxes_, box->Cloud, box->ID);
      if (it != rentals_.end()) rentals_.erase(it);
      boxTable_->Update(boxes_);
      UpdateFooter();
      return std::nullopt;
    }
    ShowNotice("action-notice", failed ? platform::Sprintf("%s was not created.", Escape(box->Name))
                                       : platform::Sprintf("%s is still being created.", Escape(box->Name)));
    return std::nullopt;
  }
  // SSH changes nothing at the cloud: it may go beside a running action.
  if (action != "SSH" && refusedWhileBusy(*box)) return std::nullopt;
  return box;
}

bool Dashboard::refusedWhileBusy(const Box& box) {
  auto it = busy_.find({box.Cloud, box.ID});
  if (it == busy_.end()) return false;
  ShowNotice("action-notice", platform::Sprintf("%s of %s is still running.", it->second, Escape(box.Name)));
  return true;
}

void Dashboard::setBusy(const Box& box, const std::string& action) { busy_[{box.Cloud, box.ID}] = action; }

void Dashboard::clearBusy(const Box& box) { busy_.erase({box.Cloud, box.ID}); }

void Dashboard::HandleRefresh() {
  auto self = shared_from_this();
  auto app = opts_.app;
  opts_.scheduler->Go([self, app] { (void)app->QueueUpdateDraw([self] { self->RefreshBoxes(); }); });
}

std::optional<Box> Dashboard::selectedBox() const {
  if (!boxTable_) return std::nullopt;
  return boxAtRow(boxes_, boxTable_->GetSelection().first);
}

namespace {

// The confirmation's own keys: Esc closes it, Tab and Backtab stay inside.
tui::InputCapture confirmCapture(std::weak_ptr<Dashboard> weak, std::function<void()> close) {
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

void Dashboard::HandleDelete() {
  auto box = boxForAction("Delete");
  if (!box) return;
  Box copy = *box;
  auto dialog = newDialog(deleteConfirmText(copy), {"NUKE IT", "Cancel"});
  std::weak_ptr<Dashboard> weak = weak_from_this();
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
    self->setBusy(copy, "Delete");
    self->beginChange(copy);
    self->UpdateBoxState(keyOf(copy), models::kStateUnknown);
    auto provider = self->opts_.bindings.ForCloud(copy.Cloud);
    auto app = self->opts_.app;
    self->opts_.scheduler->Go([self, app, provider, copy] {
      // Show the interim state before the provider call holds this task.
      if (!app->QueueUpdateDraw()) return;
      Status result =
          provider ? provider->Delete(copy) : Status(Fail(platform::Sprintf("unsupported cloud: %s", copy.Cloud)));
      (void)app->QueueUpdateDraw([self, copy, result] { self->deleteDone(copy, result); });
    });
  });
  opts_.pages->AddPage("modal", dialog, true, true);
  // Only keys pressed after the question showed answer it.
  if (opts_.app) opts_.app->DropPendingInput();
}

void Dashboard::beginChange(const Box& box) {
  Change c;
  c.began = tarnwig::cloud::BeginRunMark();
  const Box* shown = shownBox({box.Cloud, box.ID});
  c.before = shown ? *shown : box;
  changing_[{box.Cloud, box.ID}] = std::move(c);
}

void Dashboard::restoreAfterFailure(const Box& copy) {
  const std::pair<std::string, std::string> key{copy.Cloud, copy.ID};
  auto it = changing_.find(key);
  if (it == changing_.end()) return;
  const Change c = std::move(it->second);
  changing_.erase(it);
  // A listing since the action began is newer than the row from before it.
  const bool gone = c.listed && !c.row;
  if (gone) {
    removeBox(boxes_, copy.Cloud, copy.ID);
  } else {
    for (Box& b : boxes_)
      if (b.Cloud == copy.Cloud && b.ID == copy.ID) b = c.listed ? *c.row : c.before;
  }
  // A row read before the action began does not undo this.
  changedAt_[key] = Changed{c.began, gone};
  boxTable_->Update(boxes_);
  UpdateFooter();
}

void Dashboard::deleteDone(const Box& copy, const Status& result) {
  clearBusy(copy);
  if (!result) {
    LogTUI("Delete failed: %s", result.error().what());
    std::weak_ptr<Dashboard> weak = weak_from_this();
    // The row says "unknown" until the notice goes, by OK and by Esc alike.
    ShowNotice("delete-error",
               platform::Sprintf("Failed to delete %s:\n\n%s", Escape(copy.Name), Escape(result.error().what())),
               [weak, copy] {
                 if (auto self = weak.lock()) self->restoreAfterFailure(copy);
               });
    refreshCloud(copy.Cloud);
    return;
  }
  changing_.erase({copy.Cloud, copy.ID});
  noteChanged(copy, true);
  removeBox(boxes_, copy.Cloud, copy.ID);
  // What went with it (a group's other boxes) is being deleted too.
  const auto* profile = cloud::ProfileFor(copy.Cloud);
  if (profile && profile->deleteTakesAlong) {
    for (Box& b : boxes_) {
      if (b.Cloud != copy.Cloud || isPlaceholder(b) || !profile->deleteTakesAlong(copy, b)) continue;
      b.State = models::kStateDeleting;
      noteChanged(b, false);
    }
  }
  boxTable_->Update(boxes_);
  UpdateFooter();
}

void Dashboard::HandlePower() {
  auto box = boxForAction("Power");
  if (!box) return;
  Box copy = *box;
  std::string action = copy.PowerState == models::kPowerOn ? "Stop" : "Start";
  auto dialog = newDialog(platform::Sprintf("Do you want to %s %s?", action, Escape(copy.Name)), {action, "Cancel"});
  std::weak_ptr<Dashboard> weak = weak_from_this();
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
    if (!self || label != action) return;
    self->setBusy(copy, action);
    self->beginChange(copy);
    // The row says the action runs.
    self->UpdateBoxState(keyOf(copy), action == "Start" ? "starting" : "stopping");
    auto provider = self->opts_.bindings.ForCloud(copy.Cloud);
    auto app = self->opts_.app;
    self->opts_.scheduler->Go([self, app, provider, copy, action] {
      if (!app->QueueUpdateDraw()) return;
      Status result;
      if (!provider)
        result = Fail(platform::Sprintf("unsupported cloud: %s", copy.Cloud));
      else
        result = action == "Start" ? provider->PowerOn(copy) : provider->PowerOff(copy);
      (void)app->QueueUpdateDraw([self, copy, action, result] { self->powerDone(copy, action, result); });
    });
  });
  opts_.pages->AddPage("modal", dialog, true, true);
  // Only keys pressed after the question showed answer it.
  if (opts_.app) opts_.app->DropPendingInput();
}

void Dashboard::powerDone(const Box& copy, const std::string& action, const Status& result) {
  clearBusy(copy);
  if (!result) {
    LogTUI("Power %s failed: %s", action, result.error().what());
    restoreAfterFailure(copy);
    ShowNotice("power-error",
               platform::Sprintf("Failed to %s %s:\n\n%s", action, Escape(copy.Name), Escape(result.error().what())));
    refreshCloud(copy.Cloud);
    return;
  }
  changing_.erase({copy.Cloud, copy.ID});
  UpdateBoxState(keyOf(copy), action == "Start" ? models::kStateRunning : models::kStateStopped);
  noteChanged(copy, false);
  RefreshBoxes();
}

Dashboard::ScreenHooks Dashboard::screenHooks() {
  std::weak_ptr<Dashboard> weak = weak_from_this();
  ScreenHooks h;
  h.addBox = [weak](const models::Box& b) {
    if (auto self = weak.lock()) return self->AddProvisioningBox(b);
    return BoxKey{b.Name, b.Cloud, b.ID};
  };
  h.updateBox = [weak](const BoxKey& k, const models::BoxState& st) {
    if (auto self = weak.lock()) self->UpdateBoxState(k, st);
  };
  h.switchPage = [weak](const std::string& name) {
    if (auto self = weak.lock()) self->switchPage(name);
  };
  return h;
}

void Dashboard::HandleMarket() {
  MarketLaunch l;
  l.app = opts_.app.get();
  l.pages = opts_.pages;
  l.db = opts_.db;
  l.bindings = opts_.bindings;
  l.tasks = opts_.scheduler;
  std::weak_ptr<Dashboard> weak = weak_from_this();
  l.onClose = [weak] {
    if (auto self = weak.lock()) self->switchPage("main");
  };
  const ScreenHooks hooks = screenHooks();
  l.addBox = hooks.addBox;
  l.updateBox = hooks.updateBox;
  l.switchPage = hooks.switchPage;
  l.onRented = [weak] {
    if (auto self = weak.lock()) self->RefreshBoxes();
  };
  launchMarket(l);
}

void Dashboard::HandleRent() {
  RentDialogDeps d;
  d.app = opts_.app.get();
  d.pages = opts_.pages;
  d.db = opts_.db;
  d.bindings = opts_.bindings;
  d.tasks = opts_.scheduler;
  std::weak_ptr<Dashboard> weak = weak_from_this();
  d.onRented = [weak] {
    if (auto self = weak.lock()) self->RefreshBoxes();
  };
  const ScreenHooks hooks = screenHooks();
  d.addBox = hooks.addBox;
  d.updateBox = hooks.updateBox;
  d.switchPage = hooks.switchPage;
  rentDialog_ = OpenRentDialog(std::move(d), rentDialog_);
}
void Dashboard::HandleMutate() {
  auto box = boxForAction("Resize");
  if (!box) return;
  Box copy = *box;
  const auto* profile = cloud::ProfileFor(copy.Cloud);
  auto ops = opts_.bindings.ForCloud(copy.Cloud);
  if (!profile || !profile->resizable || !ops) {
    ShowNotice("mutate-error", !profile || !profile->resizable
                                   ? platform::Sprintf("Resize is not supported for %s boxes yet.", Escape(copy.Cloud))
                                   : profile->label + " provider not configured");
    return;
  }
  std::weak_ptr<Dashboard> weak = weak_from_this();
  auto onMutate = [weak, ops, copy](const std::string& size) {
    auto self = weak.lock();
    if (!self) return;
    self->switchPage("main");
    // The dialog stayed open while another action began on the box.
    if (self->refusedWhileBusy(copy)) return;
    self->setBusy(copy, "Resize");
    self->beginChange(copy);
    auto app = self->opts_.app;
    self->opts_.scheduler->Go([self, app, ops, copy, size] {
      if (!app->QueueUpdateDraw()) return;
      Status result = ops->Resize(copy, size);
      (void)app->QueueUpdateDraw([self, copy, result] { self->resizeDone(copy, result); });
    });
  };
  auto switchTo = [weak](const std::string& name) {
    if (auto self = weak.lock()) self->switchPage(name);
  };
  mutateDialog_ = NewMutateDialog(opts_.app.get(), opts_.pages, ops, copy, onMutate, switchTo, opts_.scheduler);
  mutateDialog_->CreateLayout();
  if (opts_.pages->HasPage("mutate")) removePage("mutate");
  opts_.pages->AddPage("mutate", mutateDialog_->flex(), true, true);
  switchPage("mutate");
}

void Dashboard::resizeDone(const Box& copy, const Status& result) {
  clearBusy(copy);
  if (result) {
    changing_.erase({copy.Cloud, copy.ID});
    noteChanged(copy, false);
    RefreshBoxes();
    return;
  }
  LogTUI("Resize failed: %s", result.error().what());
  restoreAfterFailure(copy);
  ShowNotice("resize-error",
             platform::Sprintf("Failed to resize %s:\n\n%s", Escape(copy.Name), Escape(result.error().what())));
  refreshCloud(copy.Cloud);
}

void Dashboard::HandleSSH() {
  SSHHost host;
  host.app = opts_.app;
  host.db = opts_.db;
  std::weak_ptr<Dashboard> weak = weak_from_this();
  host.addPage = [weak](const std::string& name, tui::WidgetPtr page) {
    if (auto self = weak.lock()) self->opts_.pages->AddPage(name, std::move(page), true, true);
  };
  host.removePage = [weak](const std::string& name) {
    if (auto self = weak.lock()) self->removePage(name);
  };
  host.switchPage = [weak](const std::string& name) {
    if (auto self = weak.lock()) self->switchPage(name);
  };
  handleSSHAction(host, boxForAction("SSH"));
}

}  // namespace tarnwig::ui
