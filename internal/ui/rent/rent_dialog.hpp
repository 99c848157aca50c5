// The RENT-A-BOX wizard: box name, cloud, region (GEO), size (CHIPS), image (OS) and
// set-up preset (SETUP), filled by a cascade of background loads, then an image check
// and the creation with a placeholder on the dashboard.
//
// Show, the handlers and every result step run on the UI loop. Loads run on background
// tasks and hand their results to the loop, where a result is dropped when the wizard is
// closed or a newer request of its kind was made (the ids advance on the loop and travel
// with the task). A RentDialog is shared-owned by every task that can still run after
// Cancel or replacement; widget handlers hold it weakly.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/models/models.hpp"
#include "internal/tui/tui.hpp"
#include "internal/cloud/adapters.hpp"
#include "internal/ui/rent/rent_rules.hpp"
#include "internal/ui/rent/rent_support.hpp"

namespace tarnwig::db {
class DB;
}

namespace tarnwig::ui {

struct RentDialogDeps {
  tui::Application* app = nullptr;  // REQUIRES: outlives every task (process-wide)
  std::shared_ptr<tui::Pages> pages;
  std::shared_ptr<db::DB> db;                          // may be null
  cloud::Bindings bindings;                            // every cloud, as the entry point bound them
  std::function<void()> onRented;                      // box refresh after a creation
  AddBoxFunc addBox;                                   // placeholder
  UpdateBoxFunc updateBox;                             // the rental's own box
  std::function<void(const std::string&)> switchPage;  // the App's switchPage
  std::shared_ptr<platform::TaskPool> tasks;           // null: the run's pool
  PresetLister presets;                                // null: scripts::ListPresets
  std::shared_ptr<RentMemory> memory;                  // null: processRentMemory()
};

class RentDialog : public std::enable_shared_from_this<RentDialog> {
 public:
  explicit RentDialog(RentDialogDeps deps);

  // Builds the form and starts the first loads; the root widget of page "rent".
  tui::WidgetPtr Show();
  // The Cancel button: closed, page "rent" removed, dashboard shown.
  void Cancel();
  // Marks the wizard closed without touching the pages (it is being replaced or left).
  void MarkClosed() { closed_.store(1); }
  bool isClosed() const { return closed_.load() != 0; }

  // Region id of a GEO label, empty when unknown. UI loop.
  std::string GetRegionID(const std::string& label) const;

  std::shared_ptr<tui::Form> form() const { return form_; }

 private:
  struct Options;  // one options load's sizes and images, shared by its handlers
  struct Request {
    std::uint64_t options = 0;
    std::uint64_t size = 0;
  };

  void onCloud(const std::string& text);
  void startRegionLoad(const std::string& cloudText);
  void refreshRegions(const std::string& cloudText, std::uint64_t id);
  void onGeo(const std::string& label);
  void refreshOptions(const std::string& cloudText, const std::string& region, std::uint64_t id);
  void applyOptions(std::uint64_t id, std::shared_ptr<const Options> options);
  void onSize(const std::string& label, const std::shared_ptr<const Options>& options);
  void onOS(const std::string& image, bool initial);
  void triggerSizeCheck(const std::string& image);
  void refreshSizesForImage(const std::string& cloudText, const std::string& region, const std::string& image,
                            Request req);
  void fetchSizes(const std::string& cloudText, const std::string& region, const std::string& image, bool filter,
                  std::string keep, Request req);
  void afterSizeCheck();
  bool current(Request req) const;
  void resetLoading();
  void setSingle(tui::DropDown& drop, const char* notice);

  void onRentPressed();
  void handleCreate();
  void preflightDone(const Status& result, const std::string& name, const std::string& cloudText,
                     const std::string& region, const std::string& size, const std::string& image,
                     const scripts::Preset& preset);
  void startCreation(const std::string& name, const std::string& cloudText, const std::string& region,
                     const std::string& size, const std::string& image, const scripts::Preset& preset, BoxKey key);
  void showError(const std::string& message);

  RentDialogDeps deps_;
  std::shared_ptr<RentMemory> memory_;
  std::string rememberedGeo_, rememberedChips_;

  // UI loop only.
  std::map<std::string, std::string> regionDisplayToID_;
  std::vector<std::string> presetIDs_;
  std::string sizeBeforeFiltering_;
  bool applying_ = false;
  std::shared_ptr<tui::Form> form_;
  std::shared_ptr<tui::InputField> box_;
  std::shared_ptr<tui::DropDown> cloud_, geo_, chips_, os_, setup_;

  std::atomic<std::uint32_t> closed_{0};
  std::atomic<std::uint64_t> regionsReqID_{0};
  std::atomic<std::uint64_t> optionsReqID_{0};
  std::atomic<std::uint64_t> sizeReqID_{0};
  std::atomic<std::uint32_t> sizeRefreshing_{0};
  std::atomic<bool> recheckWanted_{false};
  std::atomic<std::uint32_t> submitting_{0};
};

std::shared_ptr<RentDialog> NewRentDialog(RentDialogDeps deps);

// handleRent's work: closes `previous` (when set), builds a new wizard, adds it as page
// "rent" (replacing the old one) and calls switchPage("rent"). Leaving the page by
// removing it marks the wizard closed, as Cancel does. UI loop.
std::shared_ptr<RentDialog> OpenRentDialog(RentDialogDeps deps, const std::shared_ptr<RentDialog>& previous);

}  // namespace tarnwig::ui
