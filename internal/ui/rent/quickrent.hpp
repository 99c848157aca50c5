// The market's quick-rent form: box name, image and set-up preset for one offer, an image
// check with the provider, then a placeholder on the dashboard and the creation in the
// background. One QuickRent per opening; it is shared-owned by its handlers' tasks, so a
// result that arrives after the form closed finds it and changes nothing.
// Show and every handler run on the UI loop.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/models/models.hpp"
#include "internal/tui/tui.hpp"
#include "internal/cloud/adapters.hpp"
#include "internal/ui/rent/rent_support.hpp"

namespace tarnwig::ui {

struct QuickRentDeps {
  tui::Application* app = nullptr;  // REQUIRES: outlives every task (process-wide)
  std::shared_ptr<tui::Pages> pages;
  cloud::Bindings bindings;                   // every cloud, as the entry point bound them
  AddBoxFunc addBox;                          // may be null
  UpdateBoxFunc updateBox;                    // may be null
  std::function<void()> onRented;             // box refresh after a creation; may be null
  std::function<void()> onClose;              // back to the dashboard; may be null
  std::shared_ptr<platform::TaskPool> tasks;  // null: the run's pool
  PresetLister presets;                       // null: scripts::ListPresets
};

class QuickRent : public std::enable_shared_from_this<QuickRent> {
 public:
  QuickRent(QuickRentDeps deps, models::Offer offer);

  // Builds the form, starts the image-list task and shows the form alone as page
  // "market-rent" (the App's current page stays "market").
  void Show();
  // Cancel: marks the form closed and removes its page.
  void Cancel();
  bool IsClosed() const { return closed_.load() != 0; }

  std::shared_ptr<tui::Form> form() const { return form_; }

 private:
  void onRent();
  void checkDone(const std::string& image, const Status& result);
  void startCreation(const std::string& name, const std::string& image, const scripts::Preset& preset, BoxKey key);
  void applyImages(std::vector<std::string> images);
  void recordImage(const std::string& image) { image_ = image; }

  QuickRentDeps deps_;
  models::Offer offer_;
  std::string defaultImage_;
  // UI loop only.
  std::string name_ = "my-box";
  std::string image_;
  int presetIndex_ = 0;
  std::vector<std::string> presetIDs_;
  std::shared_ptr<tui::Form> form_;
  std::shared_ptr<tui::DropDown> imageDrop_;
  std::atomic<std::uint32_t> closed_{0};
};

// promptRent of the market: builds and shows the quick-rent form for a copy of offer.
std::shared_ptr<QuickRent> ShowQuickRent(QuickRentDeps deps, const models::Offer& offer);

}  // namespace tarnwig::ui
