/*
 * Runs the full rent wizard: a form of box name, cloud, region, machine size, image and set-up
 * preset whose drop-downs fill in a cascade of background loads, then an image check with the
 * provider and a creation behind a dashboard placeholder. Each choice starts a task (region load,
 * options load, and for clouds that size by image a size check and size fetch) whose result is
 * applied on the UI loop only if the wizard is still open and its request ID is still the newest;
 * bumping regionsReqID_, optionsReqID_ or sizeReqID_ drops every older result. Cloud, region and
 * size choices go to a rent memory that preselects them at the next opening. submitting_ lets one
 * submission run at a time and closed_ stops late results once the page goes; tasks hold the
 * wizard by shared_ptr, the form's handlers only weakly.
 */
#include "internal/platform/format.hpp"
#include "internal/ui/rent/rent_dialog.hpp"

#include <algorithm>

#include "internal/activitylog/activitylog.hpp"
#include "internal/cloud/failure_reason.hpp"
#include "internal/cloud/log_cut.hpp"
#include "internal/db/db.hpp"
#include "internal/geo/display.hpp"
#include "internal/platform/strings.hpp"
#include "internal/scripts/presets.hpp"
#include "internal/ui/common/debuglog.hpp"
#include "internal/ui/common/dialogs.hpp"
#include "internal/ui/common/theme.hpp"

namespace tarnwig::ui {

using activitylog::Debugf;
using activitylog::Logf;

// One options load's result: the sizes and the sorted images, shared with the CHIPS handler so
// every size change filters the same images.
struct RentDialog::Options {
  SizeList sizes;
  std::vector<std::string> images;
};

namespace {

constexpr const char* kPage = "rent";

// -1 when absent; callers clamp it to 0, the first entry.
int indexOf(const std::vector<std::string>& v, const std::string& text) {
  auto it = std::find(v.begin(), v.end(), text);
  return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

// The first label whose SKU is that of `label`, else 0.
int indexOfSKU(const std::vector<std::string>& labels, const std::string& label) {
  // With no label to keep, the first size shows.
  if (label.empty()) return 0;
  auto sku = skuFromLabel(label);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Matching by SKU finds the size even when its label's other text differs.
    if (skuFromLabel(labels[i]) == sku) return static_cast<int>(i);
  }
  return 0;
}

// Empty when there is no provider or the list fails; the error is dropped and callers treat empty
// as no images.
std::vector<std::string> sortedImages(const std::shared_ptr<cloud::Binding>& provider, const std::string& region) {
  if (!provider) return {};
  auto images = provider->GetImages(region);
  if (!images) return {};
  // Sorted by byte order, so the OS list is the same whatever order the provider returns.
  std::sort(images->begin(), images->end());
  return std::move(*images);
}

// A known cloud with no binding reads "<cloud> provider not available"; other text is an
// unsupported cloud.
std::string notAvailable(const std::string& cloudText) {
  if (isKnownCloudText(cloudText)) return cloudText + " provider not available";
  return platform::Sprintf("unsupported cloud: %s", cloudText);
}

}  // namespace

RentDialog::RentDialog(RentDialogDeps deps) : deps_(std::move(deps)) {
  // Without a memory in deps, the process-wide one is shared by every opening.
  memory_ = deps_.memory ? deps_.memory : processRentMemory();
}

std::shared_ptr<RentDialog> NewRentDialog(RentDialogDeps deps) { return std::make_shared<RentDialog>(std::move(deps)); }

std::shared_ptr<RentDialog> OpenRentDialog(RentDialogDeps deps, const std::shared_ptr<RentDialog>& previous) {
  // An old preflight must not remove the new wizard's page or show its error over it.
  if (previous) previous->MarkClosed();
  auto pages = deps.pages;
  auto switchPage = deps.switchPage;
  auto* app = deps.app;
  // Drops any page left by an earlier wizard before adding the new one under the same name.
  pages->RemovePage(kPage);
  auto dialog = NewRentDialog(std::move(deps));
  pages->AddPage(kPage, dialog->Show(), true, false);
  // The page owns the wizard while it is in the stack; when it goes, the wizard is closed.
  pages->SetRemovedFunc(kPage, [dialog] { dialog->MarkClosed(); });
  if (switchPage) switchPage(kPage);
  // Keys typed before the wizard showed press nothing in it.
  if (app) app->DropPendingInput();
  return dialog;
}

// Empty when the label is unknown, e.g. a notice or a region list not loaded yet; callers then use
// the label itself as region.
std::string RentDialog::GetRegionID(const std::string& label) const {
  auto it = regionDisplayToID_.find(label);
  return it == regionDisplayToID_.end() ? std::string() : it->second;
}

tui::WidgetPtr RentDialog::Show() {
  const auto& theme = GetTheme();
  // Handlers capture this weak pointer, so the form does not keep the wizard alive.
  std::weak_ptr<RentDialog> weak = weak_from_this();

  form_ = newDialogForm(" RENT-A-BOX ");

  auto mem = memory_->Read();
  rememberedGeo_ = mem.geo;
  rememberedChips_ = mem.chips;
  std::vector<std::string> clouds = cloudTexts();
  // The remembered cloud, else the wizard's default; text no longer in the list falls back to the
  // first cloud.
  int cloudIndex = indexOf(clouds, mem.cloud.empty() ? wizardDefaultCloudText() : mem.cloud);
  if (cloudIndex < 0) cloudIndex = 0;

  box_ = form_->AddInputField("BOX", "my-box", 30,
                              [](const std::string& text) { LogTUI("RentDialog: BOX input changed: %s", text); });
  cloud_ = form_->AddDropDown("CLOUD", clouds, cloudIndex, [weak](const std::string& text, int) {
    if (auto self = weak.lock()) self->onCloud(text);
  });
  // GEO, CHIPS and OS show the loading notice with no handler until their loads arrive.
  geo_ = form_->AddDropDown("GEO", {kLoadingNotice}, 0, nullptr);
  chips_ = form_->AddDropDown("CHIPS", {kLoadingNotice}, 0, nullptr);
  os_ = form_->AddDropDown("OS", {kLoadingNotice}, 0, nullptr);

  // presetIDs_ parallels the SETUP names, so the chosen index maps back to a preset ID at
  // submission.
  std::vector<std::string> names;
  for (const auto& p : listPresets(deps_.presets)) {
    names.push_back(p.Name);
    presetIDs_.push_back(p.ID);
  }
  setup_ = form_->AddDropDown("SETUP", names, 0, [](const std::string& text, int index) {
    LogTUI("RentDialog: SETUP selected: %s (index %d)", text, index);
  });

  // A second load for the preselected cloud; only the newer of the two fills GEO.
  startRegionLoad(clouds[static_cast<std::size_t>(cloudIndex)]);

  form_->AddButton("RENT-A-BOX", [weak] {
    if (auto self = weak.lock()) self->onRentPressed();
  });
  form_->AddButton("Cancel", [weak] {
    if (auto self = weak.lock()) self->Cancel();
  });
  // Focus starts on the BOX field.
  form_->SetFocus(0);

  // The form centred in a 60 by 20 box on the dialog background.
  auto root = centeredDialog(form_, 60, 20, theme.DialogBackground);
  return root;
}

void RentDialog::Cancel() {
  LogTUI("RentDialog: Cancel button pressed");
  // Closed first, so the page's removed function and any late result find the wizard closed.
  closed_.store(1);
  deps_.pages->RemovePage(kPage);
  if (deps_.switchPage) deps_.switchPage("main");
}

// ---- the cascade ------------------------------------------------------------------

void RentDialog::onCloud(const std::string& text) {
  LogTUI("RentDialog: CLOUD selected: %s", text);
  // Bumping optionsReqID_ drops a pending options load or size check for the previous cloud.
  memory_->SetCloud(text);
  optionsReqID_.fetch_add(1);
  startRegionLoad(text);
}

void RentDialog::startRegionLoad(const std::string& cloudText) {
  // The counter's new value is this load's ID: from 3, fetch_add returns 3 and id is 4, and only a
  // result carrying 4 is applied.
  std::uint64_t id = regionsReqID_.fetch_add(1) + 1;
  auto self = shared_from_this();
  spawnTask(deps_.tasks, "rent region load", [self, cloudText, id] { self->refreshRegions(cloudText, id); });
}

void RentDialog::setSingle(tui::DropDown& drop, const char* notice) {
  // Passing no handler means a notice selected here starts no further load.
  drop.SetOptions({notice}, nullptr);
  drop.SetCurrentOption(0);
}

void RentDialog::resetLoading() {
  // Cleared so GetRegionID falls back to the label while regions load.
  regionDisplayToID_.clear();
  setSingle(*geo_, kLoadingNotice);
  setSingle(*chips_, kLoadingNotice);
  setSingle(*os_, kLoadingNotice);
}

void RentDialog::refreshRegions(const std::string& cloudText, std::uint64_t id) {
  auto self = shared_from_this();
  // Shows loading first; the provider call below runs on this task, off the loop.
  onLoop(*deps_.app, [self, id] {
    if (self->isClosed() || self->regionsReqID_.load() != id) return;
    self->resetLoading();
  });

  auto cloudID = cloudIDForText(cloudText);
  std::vector<std::string> labels;
  std::map<std::string, std::string> ids;
  if (auto provider = deps_.bindings.ForCloud(cloudID)) {
    if (auto regions = provider->GetRegions()) {
      for (const auto& r : *regions) {
        auto label = geo::FormatRegionDisplay(cloudID, r.ID, r.Name);
        // Labels are deduplicated by display text: when two regions format alike, the first ID
        // wins and the second is left out.
        if (ids.emplace(label, r.ID).second) labels.push_back(label);
      }
    }
  }
  // No provider, a failed list or no regions: the cloud's fixed labels, with IDs parsed back from
  // them.
  if (labels.empty()) {
    labels = fixedRegionLabels(cloudText);
    for (const auto& l : labels) ids.emplace(l, regionIDFromFixedLabel(l));
  }

  onLoop(*deps_.app, [self, id, labels = std::move(labels), ids = std::move(ids)]() mutable {
    if (self->isClosed() || self->regionsReqID_.load() != id) return;
    self->regionDisplayToID_ = std::move(ids);
    // The remembered region, else the first.
    int index = std::max(0, indexOf(labels, self->rememberedGeo_));
    std::weak_ptr<RentDialog> weak = self;
    // The handler is installed before SetCurrentOption, so choosing the region fires onGeo and
    // starts the options load.
    self->geo_->SetOptions(std::move(labels), [weak](const std::string& label, int) {
      if (auto s = weak.lock()) s->onGeo(label);
    });
    self->geo_->SetCurrentOption(index);
  });
}

void RentDialog::onGeo(const std::string& label) {
  LogTUI("RentDialog: GEO selected: %s", label);
  memory_->SetGeo(label);
  auto cloudText = cloud_->GetCurrentOption().second;
  auto region = GetRegionID(label);
  // Region IDs map from labels; an unmapped label is sent as it stands.
  if (region.empty()) region = label;
  std::uint64_t id = optionsReqID_.fetch_add(1) + 1;
  auto self = shared_from_this();
  spawnTask(deps_.tasks, "rent options load",
            [self, cloudText, region, id] { self->refreshOptions(cloudText, region, id); });
}

void RentDialog::refreshOptions(const std::string& cloudText, const std::string& region, std::uint64_t id) {
  auto self = shared_from_this();
  auto provider = deps_.bindings.ForCloud(cloudIDForText(cloudText));
  // Cache rows are keyed by cloud ID and the lower-cased region.
  auto key = db::OfferCacheKey(cloudIDForText(cloudText), platform::Lower(region));

  if (deps_.db) {
    if (auto cached = deps_.db->GetCache(key); cached && !cached->empty()) {
      // An unreadable row counts as no cache.
      std::vector<models::Offer> offers = models::OffersFromJSON(*cached).value_or(std::vector<models::Offer>{});
      if (!offers.empty()) {
        Debugf("Rent: loaded %d offers from DB cache for %s", offers.size(), key);
        auto opts = std::make_shared<Options>();
        opts->sizes = buildSizes(offers);
        opts->images = sortedImages(provider, region);
        // A cache hit is used only when both sizes and images are present; otherwise the provider
        // is asked afresh below.
        if (!opts->sizes.labels.empty() && !opts->images.empty()) {
          onLoop(*deps_.app, [self, id, opts] { self->applyOptions(id, opts); });
          return;
        }
      }
    }
  }

  Debugf("Rent: no cache for %s, fetching fresh", key);
  onLoop(*deps_.app, [self, id] {
    if (self->isClosed() || self->optionsReqID_.load() != id) return;
    // Only the fresh path shows loading notices; a cache hit goes straight to applyOptions.
    self->setSingle(*self->chips_, kLoadingNotice);
    self->setSingle(*self->os_, kLoadingNotice);
  });

  std::vector<models::Offer> offers;
  if (provider) {
    if (auto r = provider->ListOffers(region)) {
      offers = std::move(*r);
    } else {
      // The error is only logged; with no offers the notices below are shown.
      Debugf("Rent: ListOffers error for %s: %v", cloudText, r.error().what());
    }
  }
  auto opts = std::make_shared<Options>();
  if (!offers.empty()) {
    Debugf("Rent: fetched %d offers for %s %s", offers.size(), cloudText, region);
    opts->sizes = buildSizes(offers);
    opts->images = sortedImages(provider, region);
    // Offers but no images: OS shows the no-images notice, which blocks submission.
    if (opts->images.empty()) opts->images = {kNoImagesNotice};
  } else {
    Debugf("Rent: no offers returned for %s %s", cloudText, region);
    opts->sizes.labels = {kNoMachinesNotice};
    opts->images = {kNoImagesNotice};
  }
  onLoop(*deps_.app, [self, id, opts] { self->applyOptions(id, opts); });
}

void RentDialog::applyOptions(std::uint64_t id, std::shared_ptr<const Options> opts) {
  if (isClosed() || optionsReqID_.load() != id) return;
  std::weak_ptr<RentDialog> weak = weak_from_this();
  // The remembered size, else the first.
  int index = std::max(0, indexOf(opts->sizes.labels, rememberedChips_));
  // The handler captures opts, so each later size change filters the same images.
  chips_->SetOptions(opts->sizes.labels, [weak, opts](const std::string& label, int) {
    if (auto s = weak.lock()) s->onSize(label, opts);
  });
  // The size handler fills OS; during this step it installs the "initial" OS handler.
  applying_ = true;
  chips_->SetCurrentOption(index);
  applying_ = false;
}

void RentDialog::onSize(const std::string& label, const std::shared_ptr<const Options>& opts) {
  // Notices are never remembered as a size.
  if (!isNotice(label)) memory_->SetChips(label);
  // True only while applyOptions is selecting the first size; later size changes pass false.
  bool initial = applying_;
  std::weak_ptr<RentDialog> weak = weak_from_this();
  os_->SetOptions(filterImagesForSize(label, opts->sizes.bySKU, opts->images),
                  [weak, initial](const std::string& image, int) {
                    if (auto s = weak.lock()) s->onOS(image, initial);
                  });
  // Choosing the first image fires onOS for it.
  os_->SetCurrentOption(0);
}

void RentDialog::onOS(const std::string& image, bool initial) {
  // Both branches below differ only in their log lines; each goes on to the size check.
  if (image == kLoadingNotice) return;
  if (initial) {
    Debugf("Rent: OS selected (initial): %s", image);
    LogTUI("RentDialog: OS selected (initial): %s", image);
  } else {
    Debugf("Rent: OS selected (from size change): %s", image);
    LogTUI("RentDialog: OS selected (from size change): %s", image);
  }
  triggerSizeCheck(image);
}

void RentDialog::triggerSizeCheck(const std::string& image) {
  auto cloudText = cloud_->GetCurrentOption().second;
  auto geoText = geo_->GetCurrentOption().second;
  auto region = GetRegionID(geoText);
  if (region.empty()) region = geoText;
  LogTUI("RentDialog: Triggering size filter for cloud=%s region=%s image=%s", cloudText, region, image);
  // No check while the cloud or region is unknown or the image is a notice.
  if (cloudText.empty() || region.empty() || region == kLoadingNotice || isNotice(image)) return;

  // Taken here, on the loop: a newer cloud, region or image choice makes this check stale.
  Request req{optionsReqID_.load(), sizeReqID_.fetch_add(1) + 1};
  // sizeReqID_ was bumped above even for a cloud that needs no check, so any older check's result
  // is dropped.
  if (!sizesByImage(cloudText)) {
    LogTUI("RentDialog: refreshSizesForImage called - cloud=%s region=%s image=%s", cloudText, region, image);
    Debugf("Rent: refreshSizesForImage cloud=%s region=%s image=%s", cloudText, region, image);
    LogTUI("RentDialog: skipping image filtering for %s (not Azure)", cloudText);
    Debugf("Rent: skipping image filtering for %s (not needed)", cloudText);
    return;
  }
  auto self = shared_from_this();
  spawnTask(deps_.tasks, "rent size check",
            [self, cloudText, region, image, req] { self->refreshSizesForImage(cloudText, region, image, req); });
}

bool RentDialog::current(Request req) const {
  // A result is applied only while open and when neither a newer options load nor a newer size
  // check has started.
  return !isClosed() && optionsReqID_.load() == req.options && sizeReqID_.load() == req.size;
}

void RentDialog::afterSizeCheck() {
  // Cleared before the recheck test, so a recheck queued below can take the flag.
  sizeRefreshing_.store(0);
  // exchange clears the request, so many skipped requests lead to one recheck.
  if (!recheckWanted_.exchange(false)) return;
  // An image chosen while this check ran was skipped: check what OS shows now.
  std::weak_ptr<RentDialog> weak = weak_from_this();
  deps_.app->QueueUpdate([weak] {
    auto s = weak.lock();
    if (!s || s->isClosed()) return;
    auto image = s->os_->GetCurrentOption().second;
    if (!image.empty() && image != kLoadingNotice) s->triggerSizeCheck(image);
  });
}

void RentDialog::refreshSizesForImage(const std::string& cloudText, const std::string& region, const std::string& image,
                                      Request req) {
  std::uint32_t idle = 0;
  // One check at a time: a second caller only records that a recheck is wanted.
  if (!sizeRefreshing_.compare_exchange_strong(idle, 1)) {
    LogTUI("RentDialog: refreshSizesForImage already in progress, skipping");
    recheckWanted_.store(true);
    // The running check may have ended just now and missed the request: take it over.
    std::uint32_t free = 0;
    if (sizeRefreshing_.compare_exchange_strong(free, 1)) afterSizeCheck();
    return;
  }
  if (isClosed()) {
    sizeRefreshing_.store(0);
    return;
  }
  LogTUI("RentDialog: refreshSizesForImage called - cloud=%s region=%s image=%s", cloudText, region, image);
  Debugf("Rent: refreshSizesForImage cloud=%s region=%s image=%s", cloudText, region, image);
  LogTUI("RentDialog: Azure detected, checking if filtering needed...");

  bool filter = false;
  if (auto azure = deps_.bindings.ForCloud(cloudIDForText(cloudText))) {
    if (auto gen = azure->GetImageHyperVGeneration(image, region)) {
      // Filtering applies only to a "V2" image; an error or any other generation lists every size.
      filter = *gen == "V2";
      LogTUI("RentDialog: Image %s is %s, needsFiltering=%v", image, *gen, filter ? "true" : "false");
      Debugf("Rent: Image %s is %s, needsFiltering=%v", image, *gen, filter ? "true" : "false");
    }
  }
  if (filter) {
    LogTUI("RentDialog: Gen2 image - applying filtering...");
  } else {
    LogTUI("RentDialog: Gen1 or unknown image - fetching ALL sizes (no filtering)");
    Debugf("Rent: Gen1 or unknown image - using ListOffers instead of filtering");
  }

  auto self = shared_from_this();
  // Filled by the loop callback and read after onLoop returns.
  auto keep = std::make_shared<std::string>();
  auto started = std::make_shared<bool>(false);
  onLoop(*deps_.app, [self, req, keep, started] {
    if (!self->current(req)) return;
    LogTUI("RentDialog: Setting VM sizes to 'Filtering...'");
    // The size shown now is the one to keep once the filtered list arrives.
    auto shown = self->chips_->GetCurrentOption().second;
    if (!shown.empty() && !isNotice(shown)) self->sizeBeforeFiltering_ = shown;
    *keep = self->sizeBeforeFiltering_;
    self->setSingle(*self->chips_, kFilteringNotice);
    *started = true;
  });
  // A stale request starts no fetch and leaves CHIPS as it is.
  if (*started) {
    spawnTask(deps_.tasks, "rent size fetch", [self, cloudText, region, image, filter, keep, req] {
      self->fetchSizes(cloudText, region, image, filter, *keep, req);
    });
  }
  // The flag is freed before the fetch ends, so a newer check may start meanwhile; current(req)
  // keeps the older fetch's result out.
  afterSizeCheck();
}

void RentDialog::fetchSizes(const std::string& cloudText, const std::string& region, const std::string& image,
                            bool filter, std::string keep, Request req) {
  auto self = shared_from_this();
  auto azure = deps_.bindings.ForCloud(cloudIDForText(cloudText));
  std::vector<models::Offer> offers;
  if (filter) {
    LogTUI("RentDialog: Calling ListOffersForImage for Azure...");
    if (!azure) {
      LogTUI("RentDialog: rd.azure is nil!");
    } else {
      // Starts empty so a missing method and a failed call both end in the fallback below.
      Result<std::vector<models::Offer>> r = std::vector<models::Offer>{};
      if (azure->HasListOffersForImage()) {
        LogTUI("RentDialog: Azure provider supports ListOffersForImage");
        r = azure->ListOffersForImage(region, image);
        LogTUI("RentDialog: ListOffersForImage returned %d offers for image %s (err=%v)", r ? r->size() : 0, image,
               r ? std::string("<nil>") : r.error().what());
        Debugf("Rent: ListOffersForImage returned %d offers for image %s", r ? r->size() : 0, image);
      } else {
        LogTUI("RentDialog: Azure provider does NOT support ListOffersForImage - fallback");
        r = azure->ListOffers(region);
        Debugf("Rent: ListOffersForImage not available, using ListOffers");
      }
      if (!r) {
        Debugf("Rent: error fetching filtered offers: %v", r.error().what());
        // A failed filtered list falls back to every offer; if that fails too, CHIPS shows the
        // no-compatible notice.
        r = azure->ListOffers(region);
      }
      if (r) offers = std::move(*r);
    }
    if (!offers.empty()) {
      auto labels = buildSizes(offers).labels;
      Debugf("Rent: parsed %d size options after filtering (sorted)", labels.size());
      onLoop(*deps_.app, [self, req, keep, labels = std::move(labels)]() mutable {
        if (!self->current(req)) return;
        // The size shown before filtering, matched by SKU; not found or empty, the first size.
        int index = indexOfSKU(labels, keep);
        auto n = labels.size();
        // This handler only logs: after filtering, a size change no longer refills OS.
        self->chips_->SetOptions(std::move(labels), [](const std::string& label, int) {
          if (label == kLoadingNotice || label == kFilteringNotice || label == kNoCompatibleNotice) return;
          LogTUI("RentDialog: Size selected (after image filter): %s", label);
        });
        self->chips_->SetCurrentOption(index);
        Debugf("Rent: updated VM sizes dropdown with %d filtered options", n);
      });
    } else {
      Debugf("Rent: no compatible offers for image %s", image);
      onLoop(*deps_.app, [self, req] {
        if (self->current(req)) self->setSingle(*self->chips_, kNoCompatibleNotice);
      });
    }
    return;
  }

  if (azure) {
    if (auto r = azure->ListOffers(region)) offers = std::move(*r);
  }
  auto labels = buildSizes(offers).labels;
  onLoop(*deps_.app, [self, req, keep, labels = std::move(labels)]() mutable {
    if (!self->current(req)) return;
    if (labels.empty()) {
      // Nothing to offer: a notice rather than "Filtering..." for ever.
      self->setSingle(*self->chips_, kNoMachinesNotice);
      return;
    }
    int index = 0;
    if (!keep.empty()) {
      // indexOfSKU returns 0 when the SKU is gone, and labels is not empty here, so the read below
      // is in range.
      index = indexOfSKU(labels, keep);
      LogTUI("RentDialog: Restored remembered size: %s", labels[static_cast<std::size_t>(index)]);
    }
    self->chips_->SetOptions(std::move(labels), nullptr);
    self->chips_->SetCurrentOption(index);
  });
}

// ---- submission ---------------------------------------------------------------------

void RentDialog::onRentPressed() {
  std::uint32_t idle = 0;
  // 0 to 1 only when idle; a second press while a submission runs is ignored.
  if (!submitting_.compare_exchange_strong(idle, 1)) {
    LogTUI("RentDialog: RENT-A-BOX already submitting, ignoring duplicate press");
    return;
  }
  LogTUI("RentDialog: RENT-A-BOX button pressed");
  form_->GetButton(0)->SetLabel("Validating...");
  handleCreate();
}

void RentDialog::handleCreate() {
  // Every value is read at the press; later changes to the form do not reach this submission.
  std::string name = box_->GetText();
  std::string cloudText = cloud_->GetCurrentOption().second;
  std::string geoText = geo_->GetCurrentOption().second;
  std::string region = GetRegionID(geoText);
  if (region.empty()) region = geoText;
  std::string chipsText = chips_->GetCurrentOption().second;
  std::string size = skuFromLabel(chipsText);
  std::string image = os_->GetCurrentOption().second;
  int setupIndex = setup_->GetCurrentOption().first;

  // A notice is no value: sent on, it would rent a box nobody chose.
  std::string refusal;
  // The first failing rule wins: name, then size, then image.
  if (name.empty()) {
    refusal = "BOX name cannot be empty";
  } else if (isBlockingNotice(chipsText)) {
    refusal = platform::Sprintf("No machine size selected (%s)", chipsText);
  } else if (isBlockingNotice(image)) {
    refusal = platform::Sprintf("No image selected (%s)", image);
  }
  if (!refusal.empty()) {
    form_->GetButton(0)->SetLabel("RENT-A-BOX");
    // Released so the user can fix the form and press again.
    submitting_.store(0);
    showError(refusal);
    return;
  }

  auto defaults = wizardDefaults(cloudText);
  // Values still empty or showing the loading notice take the cloud's wizard defaults.
  if (region.empty() || region == kLoadingNotice) region = defaults.region;
  if (size.empty() || size == kLoadingNotice) size = defaults.size;
  if (image.empty() || image == kLoadingNotice) image = defaults.image;
  // An index outside presetIDs_ means no set-up.
  std::string presetID = setupIndex >= 0 && setupIndex < static_cast<int>(presetIDs_.size())
                             ? presetIDs_[static_cast<std::size_t>(setupIndex)]
                             : "none";
  // The preset is looked up by ID now, so presets changed since Show are taken as they now stand.
  auto preset = presetByID(deps_.presets, presetID);
  // This group is only logged; the creation computes its own with rentGroup.
  std::string group = "rg-" + name;
  Logf("Creating BOX: name=%s cloud=%s rg=%s geo=%s size=%s image=%s setup=%s", name, cloudText, group, region, size,
       image, preset.Name);

  auto self = shared_from_this();
  spawnTask(deps_.tasks, "rent preflight", [self, name, cloudText, region, size, image, preset] {
    Status result;
    if (isKnownCloudText(cloudText)) {
      if (auto provider = self->deps_.bindings.ForCloud(cloudIDForText(cloudText))) {
        result = provider->ValidateImage(image, region);
      }
    }
    bool ran = onLoop(*self->deps_.app, [self, result, name, cloudText, region, size, image, preset] {
      self->preflightDone(result, name, cloudText, region, size, image, preset);
    });
    // When the loop did not run the callback, preflightDone never releases the flag, so it is
    // released here.
    if (!ran) self->submitting_.store(0);
  });
}

void RentDialog::preflightDone(const Status& result, const std::string& name, const std::string& cloudText,
                               const std::string& region, const std::string& size, const std::string& image,
                               const scripts::Preset& preset) {
  // Resets submitting_ on every return, including when the wizard is already closed.
  struct Release {
    std::atomic<std::uint32_t>& flag;
    ~Release() { flag.store(0); }
  } release{submitting_};
  if (isClosed()) return;
  if (!result) {
    auto msg = result.error().what();
    LogTUI("RENT preflight failed: %v", cloud::CutForLog(msg));
    Logf("Rent preflight failed: %v", cloud::CutForLog(msg));
    std::weak_ptr<RentDialog> weak = weak_from_this();
    // OK and the application's Esc both remove the page; either way the button reads
    // RENT-A-BOX again.
    showOKDialog(*deps_.pages, "preflight-error",
                 platform::Sprintf("Image not available:\n\n%s\n\nPlease select a different image.", tui::Escape(msg)),
                 [weak] {
                   if (auto s = weak.lock()) s->form_->GetButton(0)->SetLabel("RENT-A-BOX");
                 });
    return;
  }
  // Set before the page goes, so any later result finds the wizard closed.
  closed_.store(1);
  deps_.pages->RemovePage(kPage);
  auto cloudID = cloudIDForText(cloudText);
  // Only the region ID is known here; it serves as the name too.
  models::Region r;
  r.ID = region;
  r.Cloud = cloudID;
  r.Name = region;
  // The dashboard may answer with a key of its own; the creation's result goes to that key.
  BoxKey key = addPlaceholder(deps_.addBox, placeholderBox(name, cloudID, r));
  if (deps_.switchPage) deps_.switchPage("main");
  startCreation(name, cloudText, region, size, image, preset, std::move(key));
}

void RentDialog::startCreation(const std::string& name, const std::string& cloudText, const std::string& region,
                               const std::string& size, const std::string& image, const scripts::Preset& preset,
                               BoxKey key) {
  auto self = shared_from_this();
  spawnTask(deps_.tasks, "rent creation", [self, name, cloudText, region, size, image, preset, key] {
    // The dashboard with the placeholder is on screen before the provider is asked.
    onLoop(*self->deps_.app, {});
    Logf("Provisioning BOX: calling %s.CreateBox for %s", cloudText, name);
    Result<std::string> result;
    auto provider = isKnownCloudText(cloudText) ? self->deps_.bindings.ForCloud(cloudIDForText(cloudText)) : nullptr;
    if (provider) {
      // The preset's script is cleaned before it reaches the provider, along with the preset's
      // ports.
      result = provider->CreateBox(name, rentGroup(cloudIDForText(cloudText), name), region, size, image,
                                   scripts::CleanScriptText(preset.Script), preset.Ports);
    } else {
      result = platform::Fail(notAvailable(cloudText));
    }
    // mutable because the created ID is written into the key before the update.
    onLoop(*self->deps_.app, [self, result, name, key]() mutable {
      if (!result) {
        auto msg = result.error().what();
        Logf("Error creating BOX %s: %v", name, cloud::CutForLog(msg));
        // A failed creation marks the placeholder unknown and explains the error with the log
        // directory and the provider's reason if any.
        if (self->deps_.updateBox) self->deps_.updateBox(key, models::kStateUnknown);
        showOKDialog(*self->deps_.pages, "error-modal",
                     tui::Escape(explainCreateError(msg, activitylog::GetLogDir(),
                                                    cloud::ReasonOf(result.error()).value_or(""))));
      } else {
        Logf("BOX created successfully: %s", name);
        key.createdID = *result;
        if (self->deps_.updateBox) self->deps_.updateBox(key, models::kStateRunning);
      }
      // Called on failure as well, so the dashboard relists the cloud either way.
      if (self->deps_.onRented) self->deps_.onRented();
    });
  });
}

void RentDialog::showError(const std::string& message) {
  auto view = tui::TextView::New();
  view->SetTags(true);
  view->SetAlign(tui::Align::Center);
  view->SetBackgroundColor(GetTheme().DialogBackground);
  view->SetText(platform::Sprintf("[red]Error\n\n[-]%s\n\nPress any key to go back...", tui::Escape(message)));
  std::weak_ptr<RentDialog> weak = weak_from_this();
  // Any key on the error page closes the whole wizard; returning nullopt consumes the key.
  view->SetInputCapture([weak](const tui::Event&) -> std::optional<tui::Event> {
    // Leaving the wizard from here is a Cancel.
    if (auto s = weak.lock()) s->Cancel();
    return std::nullopt;
  });
  deps_.pages->AddPage("error", view, true, false);
  deps_.pages->SwitchToPage("error");
}

}  // namespace tarnwig::ui
