// What the quick-rent form and the wizard share besides the rules: background tasks,
// the callbacks into the dashboard, the preset source, the rent memory and the notice
// dialogs. Task helpers may be called from any thread; the dialog helpers on the UI loop.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "internal/models/models.hpp"
#include "internal/platform/tasks.hpp"
#include "internal/scripts/presets.hpp"
#include "internal/tui/tui.hpp"
#include "internal/ui/common/box_key.hpp"

namespace tarnwig::ui {

// Runs fn on a task of the pool (null: the run's pool); an exception escaping fn is logged
// and ends only that task.
void spawnTask(const std::shared_ptr<platform::TaskPool>& tasks, std::string what, std::function<void()> fn);

// Adds the placeholder box and returns the key that names the rental's own box from then
// on, its placeholder or the listed box that took its place (UI loop).
using AddBoxFunc = std::function<BoxKey(const models::Box&)>;
// Sets the state of the rental's own box, named by the key addBox gave (UI loop).
using UpdateBoxFunc = std::function<void(const BoxKey&, const models::BoxState&)>;
// The placeholder added, and the key of the rental's own box; without addBox, the
// placeholder's own key.
BoxKey addPlaceholder(const AddBoxFunc& addBox, const models::Box& placeholder);
// The current preset list; null: scripts::ListPresets.
using PresetLister = std::function<std::vector<scripts::Preset>()>;

std::vector<scripts::Preset> listPresets(const PresetLister& lister);
// The preset with that id from a fresh list; the preset "none" when it is gone.
scripts::Preset presetByID(const PresetLister& lister, const std::string& id);

// The last cloud, GEO label and CHIPS label chosen in the wizard, kept for the run.
class RentMemory {
 public:
  struct Values {
    std::string cloud, geo, chips;
  };
  Values Read() const;
  void SetCloud(const std::string& v);
  void SetGeo(const std::string& v);
  void SetChips(const std::string& v);

 private:
  mutable std::shared_mutex mu_;
  Values values_;
};
// The memory shared by every wizard of this run.
std::shared_ptr<RentMemory> processRentMemory();

// Adds a modal with one "OK" button as page `name` over what is shown. `closed` runs when
// the page leaves the stack, by "OK" or by the application's Esc alike.
void showOKDialog(tui::Pages& pages, const std::string& name, const std::string& taggedText,
                  std::function<void()> closed = nullptr);

// Queues fn onto the UI loop and waits until it ran; false when the loop has stopped.
bool onLoop(tui::Application& app, std::function<void()> fn);

// `content` of the given size centred on a full-screen page of the background colour.
tui::WidgetPtr centeredDialog(tui::WidgetPtr content, int width, int height, tui::Color background);

}  // namespace tarnwig::ui
