// MarketView: one opening of the offer market. The filter bar, status line and offer
// table, the focus ring and keys, and the data states (cached, live loading, current,
// pending). Widgets and the fields they show belong to the UI loop; the view is
// shared-owned by every background task it starts, so a dropped view stays valid until
// its last fetch ends, and from then on its steps change nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/models/models.hpp"
#include "internal/tui/tui.hpp"
#include "internal/ui/market/market_filters.hpp"
#include "internal/ui/market/offer_fetch.hpp"
#include "internal/ui/market/offer_index.hpp"
#include "internal/ui/rent/rent_support.hpp"

namespace tarnwig::db {
class DB;
}

namespace tarnwig::ui {

struct MarketDeps {
  tui::Application* app = nullptr;  // REQUIRES: outlives every task (process-wide)
  std::shared_ptr<db::DB> db;       // may be null
  cloud::Bindings sources;          // every cloud, in probe order
  OfferFetcher::Options fetch;
  std::function<void()> onClose;
  AddBoxFunc addBox;
  UpdateBoxFunc updateBox;
  // Enter on an offer row (the quick-rent form); gets a copy of the offer. The page stack
  // owns the view, so nothing here may own the page stack.
  std::function<void(const models::Offer&)> promptRent;
  // Background tasks; null: the run's pool.
  std::shared_ptr<platform::TaskPool> tasks;
};

class MarketView : public FetchSink, public std::enable_shared_from_this<MarketView> {
 public:
  explicit MarketView(MarketDeps deps);

  // UI loop: builds the screen, starts LoadOffers and returns the page's root widget.
  tui::WidgetPtr Show();
  // UI loop: the view's page is gone; later data steps change nothing.
  void MarkDropped() { dropped_.store(true); }

  // Background task: cached lists, then the live fetch on a task of its own.
  void LoadOffers();
  void LoadOffersFromCache();
  void FetchFreshOffers();
  // UI loop: key r.
  void LoadPendingOffers();
  // UI loop: shows a list as the data's state, as the cache step does.
  void ShowOffers(OfferList offers, models::TimePoint asOf);

  // UI loop.
  // The clusters (and rows) of the current list worked out again.
  void BuildClusters();
  void SetGeoOptions();
  void ApplyFiltersAndRender();
  void UpdateTitle();
  void UpdateCurrencyBar();
  void ApplyFocusStyles();
  void FocusNext(bool backward);

  // FetchSink (fetch tasks).
  bool HasOffers() override { return hasOffers_.load(); }
  void ShowLiveLoading() override;
  void ShowProgress(const OfferList& gathered, int done, int total) override;
  void FinishFetch(const OfferList& gathered, bool liveLoading, bool failed) override;

  // Read access for tests and the quick-rent form (UI loop).
  const std::vector<const models::Offer*>& visible() const { return visible_; }
  std::size_t offerCount() const { return offers_.size; }
  std::size_t pendingCount() const { return pending_.size; }
  models::TimePoint dataAsOf() const { return dataAsOf_; }
  MarketSort sortBy() const { return sortBy_; }
  bool sortDesc() const { return sortDesc_; }
  std::string regionLabel(const models::Region& r) const;
  OfferFetcher& fetcher() { return *fetcher_; }
  const std::shared_ptr<tui::Table>& table() const { return table_; }
  const std::shared_ptr<tui::InputField>& search() const { return search_; }
  const std::shared_ptr<tui::InputField>& vcpuRange() const { return vcpuRange_; }
  const std::shared_ptr<tui::InputField>& ramRange() const { return ramRange_; }
  const std::shared_ptr<tui::DropDown>& geoDropdown() const { return geoDropdown_; }
  const std::shared_ptr<tui::DropDown>& cloudDropdown() const { return cloudDropdown_; }
  const std::shared_ptr<tui::DropDown>& perfDropdown() const { return perfDropdown_; }
  const std::shared_ptr<tui::DropDown>& archDropdown() const { return archDropdown_; }
  const std::shared_ptr<tui::TextView>& currencyBar() const { return currencyBar_; }
  int focusIdx() const { return focusIdx_; }
  const MarketDeps& deps() const { return deps_; }

 private:
  class Content;

  // Queues fn on the loop and waits; nothing when headless, dropped or stopped.
  void uiStep(std::function<void()> fn);
  void spawn(std::function<void()> fn);
  // UI loop: a new offer list and its age; rebuilds clusters, keys, order, GEO and table.
  void setOffers(OfferList offers, models::TimePoint asOf);
  // No list: "(loading offers...)"; an empty one: "(no offers found)".
  void renderTable(const std::vector<const models::Offer*>* list);
  std::optional<tui::Event> pageKey(const tui::Event& ev);
  std::optional<tui::Event> tableKey(const tui::Event& ev);
  void focusAt(int idx);
  std::string currentText(const std::shared_ptr<tui::DropDown>& d) const;

  MarketDeps deps_;
  std::shared_ptr<OfferFetcher> fetcher_;
  std::atomic<bool> dropped_{false};
  std::atomic<bool> hasOffers_{false};

  // UI loop only.
  OfferList offers_;
  OfferList pending_;
  models::TimePoint dataAsOf_{};
  bool fetchFailed_ = false;
  MarketSort sortBy_ = SortPRICE;
  bool sortDesc_ = false;
  OfferIndex index_;
  std::vector<const models::Offer*> visible_;
  std::shared_ptr<Content> content_;

  std::shared_ptr<tui::Flex> root_;
  std::shared_ptr<tui::DropDown> geoDropdown_, cloudDropdown_, perfDropdown_, archDropdown_;
  std::shared_ptr<tui::InputField> search_, vcpuRange_, ramRange_;
  std::shared_ptr<tui::Table> table_;
  std::shared_ptr<tui::TextView> currencyBar_;
  std::vector<tui::WidgetPtr> focusOrder_;
  int focusIdx_ = 0;
};

std::shared_ptr<MarketView> NewMarketView(MarketDeps deps);

}  // namespace tarnwig::ui
