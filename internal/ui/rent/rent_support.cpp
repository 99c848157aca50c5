/*
 * Runs rent work on a task pool and logs any exception that escapes it. Picks set-up presets from
 * a given lister or the scripts module, and keeps the wizard's last choices behind a reader-writer
 * lock. Also builds the one-button notice dialog and the centred layout the rent screens use.
 */
#include "internal/ui/rent/rent_support.hpp"

#include <exception>
#include <mutex>
#include <thread>

#include "internal/activitylog/activitylog.hpp"
#include "internal/ui/common/debuglog.hpp"
#include "internal/ui/common/theme.hpp"

namespace tarnwig::ui {

BoxKey addPlaceholder(const AddBoxFunc& addBox, const models::Box& placeholder) {
  if (addBox) return addBox(placeholder);
  return BoxKey{placeholder.Name, placeholder.Cloud, placeholder.ID};
}

void spawnTask(const std::shared_ptr<platform::TaskPool>& tasks, std::string what, std::function<void()> fn) {
  // A throw in a detached thread would end the process with the console still raw.
  auto guarded = [what = std::move(what), fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      activitylog::Logf("%s failed: %s", what, e.what());
      LogTUI("%s failed: %s", what, e.what());
    } catch (...) {
      activitylog::Logf("%s failed", what);
    }
  };
  (tasks ? tasks : platform::Tasks())->Go(std::move(guarded));
}

std::vector<scripts::Preset> listPresets(const PresetLister& lister) {
  return lister ? lister() : scripts::ListPresets();
}

scripts::Preset presetByID(const PresetLister& lister, const std::string& id) {
  auto presets = listPresets(lister);
  for (auto& p : presets) {
    if (p.ID == id) return p;
  }
  activitylog::Logf("Set-up script %s is gone; renting without a script", id);
  // Fallback order: the listed "none" preset, then a built one with id "none" and label "None"
  // when the list lacks it too.
  for (auto& p : presets) {
    if (p.ID == "none") return p;
  }
  return scripts::Preset{"none", "None", "No additional setup", "", {}, false};
}

RentMemory::Values RentMemory::Read() const {
  // Reads share the lock and return a copy, so a caller gets all three values from one moment.
  std::shared_lock lk(mu_);
  return values_;
}
void RentMemory::SetCloud(const std::string& v) {
  std::unique_lock lk(mu_);
  values_.cloud = v;
}
void RentMemory::SetGeo(const std::string& v) {
  std::unique_lock lk(mu_);
  values_.geo = v;
}
void RentMemory::SetChips(const std::string& v) {
  std::unique_lock lk(mu_);
  values_.chips = v;
}

std::shared_ptr<RentMemory> processRentMemory() {
  // Heap-held for the whole run: background tasks may still read it at exit.
  static auto* memory = new std::shared_ptr<RentMemory>(std::make_shared<RentMemory>());
  // Every call returns the same object; the static's initialisation runs once even when first
  // calls are concurrent.
  return *memory;
}

void showOKDialog(tui::Pages& pages, const std::string& name, const std::string& taggedText,
                  std::function<void()> closed) {
  const auto& theme = GetTheme();
  auto modal = tui::Modal::New();
  modal->SetText(taggedText);
  modal->AddButtons({"OK"});
  modal->SetBackgroundColor(theme.DialogBackground);
  modal->SetBorderColor(theme.DialogBorder);
  modal->SetTextColor(theme.BrightText);
  modal->SetButtonBackgroundColor(theme.ButtonBackground);
  modal->SetButtonTextColor(theme.ButtonText);
  // The done callback holds the pages weakly, so the modal does not keep its own pages alive, and
  // a press after they are gone does nothing.
  std::weak_ptr<tui::Pages> weakPages = std::static_pointer_cast<tui::Pages>(pages.shared_from_this());
  modal->SetDoneFunc([weakPages, name](int, const std::string&) {
    if (auto p = weakPages.lock()) p->RemovePage(name);
  });
  pages.AddPage(name, modal, true, true);
  if (closed) pages.SetRemovedFunc(name, std::move(closed));
}

bool onLoop(tui::Application& app, std::function<void()> fn) { return app.QueueUpdateDraw(std::move(fn)).has_value(); }

tui::WidgetPtr centeredDialog(tui::WidgetPtr content, int width, int height, tui::Color background) {
  auto band = tui::Flex::New(tui::Flex::Direction::Columns);
  band->SetBackgroundColor(background);
  // The empty items on each side split the space the fixed-size content leaves, e.g. width 40 in
  // 100 columns leaves 30 per side. The outer Flex does the same for height.
  band->AddItem(nullptr, 0, 1);
  band->AddItem(std::move(content), width, 0, true);
  band->AddItem(nullptr, 0, 1);
  auto root = tui::Flex::New(tui::Flex::Direction::Rows);
  root->SetBackgroundColor(background);
  root->AddItem(nullptr, 0, 1);
  root->AddItem(band, height, 0, true);
  root->AddItem(nullptr, 0, 1);
  return root;
}

}  // namespace tarnwig::ui
