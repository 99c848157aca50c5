/*
 * Runs the quick rent dialog for one market offer. ShowQuickRent creates a shared QuickRent and
 * calls Show, which builds the form, starts a background image-list load and pushes the page.
 * Pressing RENT goes from onRent to a background ValidateImage, then checkDone on the UI loop. On
 * success checkDone adds a placeholder box and calls startCreation, whose background CreateBox
 * result is applied back on the loop. Background work runs through spawnTask and posts its UI
 * changes with onLoop. Late results are dropped once closed_ is set.
 */
#include "internal/platform/format.hpp"
#include "internal/ui/rent/quickrent.hpp"

#include <algorithm>

#include "internal/activitylog/activitylog.hpp"
#include "internal/cloud/adapters.hpp"
#include "internal/cloud/log_cut.hpp"
#include "internal/scripts/presets.hpp"
#include "internal/ui/common/debuglog.hpp"
#include "internal/ui/rent/rent_rules.hpp"
#include "internal/ui/common/dialogs.hpp"
#include "internal/ui/common/theme.hpp"

namespace tarnwig::ui {
namespace {

constexpr const char* kPage = "market-rent";

std::string notConfigured(const std::string& cloud) {
  // A cloud with a profile gets its label in the message; an unknown cloud is reported as
  // unsupported.
  if (const auto* profile = cloud::ProfileFor(cloud)) return profile->label + " provider not configured";
  return platform::Sprintf("unsupported cloud: %s", cloud);
}

}  // namespace

QuickRent::QuickRent(QuickRentDeps deps, models::Offer offer) : deps_(std::move(deps)), offer_(std::move(offer)) {
  // The default image is the cloud's first fixed image, or empty when the cloud has none.
  const auto& fixed = quickRentImages(offer_.Cloud);
  if (!fixed.empty()) defaultImage_ = fixed.front();
  image_ = defaultImage_;
}

std::shared_ptr<QuickRent> ShowQuickRent(QuickRentDeps deps, const models::Offer& offer) {
  // QuickRent must be owned by a shared_ptr before Show runs, because Show calls weak_from_this
  // and shared_from_this.
  auto q = std::make_shared<QuickRent>(std::move(deps), offer);
  q->Show();
  return q;
}

void QuickRent::Show() {
  const auto& theme = GetTheme();
  std::weak_ptr<QuickRent> weak = weak_from_this();

  form_ = newDialogForm(tui::Escape(platform::Sprintf(" RENT %s from %s ", offer_.ProviderSKU, offer_.Cloud)));

  // Form callbacks hold only a weak pointer, so the form alone does not keep the QuickRent alive.
  form_->AddInputField("NAME", name_, 30, [weak](const std::string& text) {
    if (auto self = weak.lock()) self->name_ = text;
  });
  const auto& fixed = quickRentImages(offer_.Cloud);
  // With no fixed images the drop-down starts with nothing selected (-1).
  imageDrop_ = form_->AddDropDown("IMAGE ", fixed, fixed.empty() ? -1 : 0, [weak](const std::string& text, int) {
    if (auto self = weak.lock()) self->recordImage(text);
  });
  // The ids of the presets shown: the submission takes the chosen one by id, so a script
  // file added or removed meanwhile cannot swap it.
  auto presets = listPresets(deps_.presets);
  std::vector<std::string> names;
  for (const auto& p : presets) {
    names.push_back(p.Name);
    presetIDs_.push_back(p.ID);
  }
  // presetIndex_ indexes presetIDs_, which was filled in the same order as names.
  form_->AddDropDown("SETUP", names, 0, [weak](const std::string&, int index) {
    if (auto self = weak.lock()) self->presetIndex_ = index;
  });
  form_->AddButton("RENT", [weak] {
    if (auto self = weak.lock()) self->onRent();
  });
  form_->AddButton("Cancel", [weak] {
    if (auto self = weak.lock()) self->Cancel();
  });

  // The image list of the provider, for the offer's architecture.
  auto self = shared_from_this();
  // The task holds self, so the QuickRent lives until the task ends. A missing provider, a failed
  // or empty list, or no fitting image leaves the fixed list in place.
  spawnTask(deps_.tasks, "quick rent image list", [self] {
    auto provider = self->deps_.bindings.ForCloud(self->offer_.Cloud);
    if (!provider) return;
    auto images = provider->GetImages(self->offer_.Region.ID);
    if (!images || images->empty()) return;
    std::vector<std::string> kept;
    for (const auto& name : *images) {
      if (quickRentImageFits(self->offer_, name)) kept.push_back(name);
    }
    if (kept.empty()) return;
    // The drop-down is only changed on the UI loop.
    onLoop(*self->deps_.app, [self, kept = std::move(kept)]() mutable { self->applyImages(std::move(kept)); });
  });

  auto root = centeredDialog(form_, 60, 13, theme.DialogBackground);

  deps_.pages->AddPage(kPage, root, true, true);
  deps_.pages->SwitchToPage(kPage);
  // Keys typed before the form showed (the rest of a paste on the market) press nothing in it.
  if (deps_.app) deps_.app->DropPendingInput();
  // The page owns the form while it is in the stack. However the page goes (Cancel, a
  // passed check, the application's Esc), the form is closed.
  deps_.pages->SetRemovedFunc(kPage, [self] { self->closed_.store(1); });
}

void QuickRent::applyImages(std::vector<std::string> images) {
  if (IsClosed()) return;
  // Keep what the user picked when the list has it, so the drop-down shows what RENT sends.
  std::string want = image_;
  std::weak_ptr<QuickRent> weak = weak_from_this();
  auto pos = std::find(images.begin(), images.end(), want);
  // Example: the picked image is missing from the new list while the default sits at position 2,
  // so position 2 is selected; if neither is present, the first entry is selected.
  if (pos == images.end()) pos = std::find(images.begin(), images.end(), defaultImage_);
  int index = pos == images.end() ? 0 : static_cast<int>(pos - images.begin());
  // The replaced options keep the same recording callback as the original drop-down.
  imageDrop_->SetOptions(std::move(images), [weak](const std::string& text, int) {
    if (auto self = weak.lock()) self->recordImage(text);
  });
  imageDrop_->SetCurrentOption(index);
}

void QuickRent::Cancel() {
  closed_.store(1);
  deps_.pages->RemovePage(kPage);
}

void QuickRent::onRent() {
  if (IsClosed()) return;
  // Button 0 is RENT, the first button added; checkDone restores its label.
  form_->GetButton(0)->SetLabel("Validating...");
  // With no image recorded, the default image is sent.
  std::string image = image_.empty() ? defaultImage_ : image_;
  auto self = shared_from_this();
  spawnTask(deps_.tasks, "quick rent image check", [self, image] {
    Status result;
    if (auto provider = self->deps_.bindings.ForCloud(self->offer_.Cloud)) {
      result = provider->ValidateImage(image, self->offer_.Region.ID);
    }
    onLoop(*self->deps_.app, [self, image, result] { self->checkDone(image, result); });
  });
}

void QuickRent::checkDone(const std::string& image, const Status& result) {
  if (IsClosed()) return;
  form_->GetButton(0)->SetLabel("RENT");
  // On failure the dialog stays open with its label restored, so the user can pick another image.
  if (!result) {
    auto msg = result.error().what();
    LogTUI("RENT preflight failed: %v", msg);
    showOKDialog(*deps_.pages, "preflight-error",
                 platform::Sprintf("Image not available:\n\n%s\n\nPlease select a different image.", tui::Escape(msg)));
    return;
  }
  closed_.store(1);
  deps_.pages->RemovePage(kPage);
  // The name is copied before the placeholder and the creation task use it.
  const std::string name = name_;
  BoxKey key = addPlaceholder(deps_.addBox, placeholderBox(name, offer_.Cloud, offer_.Region));
  if (deps_.onClose) deps_.onClose();
  // An index out of range falls back to "none"; e.g. with no presets, index 0 is not below size 0.
  std::string id = presetIndex_ >= 0 && presetIndex_ < static_cast<int>(presetIDs_.size())
                       ? presetIDs_[static_cast<std::size_t>(presetIndex_)]
                       : "none";
  startCreation(name, image, presetByID(deps_.presets, id), std::move(key));
}

void QuickRent::startCreation(const std::string& name, const std::string& image, const scripts::Preset& preset,
                              BoxKey key) {
  auto self = shared_from_this();
  // Everything the task needs is captured by value, and self keeps the offer and deps alive.
  spawnTask(deps_.tasks, "quick rent creation", [self, name, image, preset, key] {
    const auto& offer = self->offer_;
    Result<std::string> result;
    if (auto provider = self->deps_.bindings.ForCloud(offer.Cloud)) {
      std::string group = rentGroup(offer.Cloud, name);
      result = provider->CreateBox(name, group, offer.Region.ID, offer.ProviderSKU, image,
                                   scripts::CleanScriptText(preset.Script), preset.Ports);
    } else {
      result = platform::Fail(notConfigured(offer.Cloud));
    }
    onLoop(*self->deps_.app, [self, name, result, key]() mutable {
      // The cloud's own row, listed after the create, takes the placeholder's place.
      struct Refresh {
        const std::function<void()>& onRented;
        ~Refresh() {
          if (onRented) onRented();
        }
      } refresh{self->deps_.onRented};
      if (!result) {
        auto msg = result.error().what();
        LogTUI("RENT failed: %v", cloud::CutForLog(msg));
        // The dialog alone would be lost when a second failure replaces it.
        activitylog::Logf("Quick rent of %s on %s failed: %s", name, self->offer_.Cloud, cloud::CutForLog(msg));
        // The placeholder is left in an unknown state rather than removed.
        if (self->deps_.updateBox) self->deps_.updateBox(key, models::kStateUnknown);
        showOKDialog(*self->deps_.pages, "error-modal",
                     platform::Sprintf("Failed to create %s:\n\n%s", tui::Escape(name), tui::Escape(msg)));
        return;
      }
      LogTUI("RENT succeeded: %s", name);
      // The created ID returned by the cloud is stored in the key before the placeholder is marked
      // running.
      key.createdID = *result;
      if (self->deps_.updateBox) self->deps_.updateBox(key, models::kStateRunning);
    });
  });
}

}  // namespace tarnwig::ui
