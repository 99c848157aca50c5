// The dashboard's launchers: each opening builds a new view, replaces the page of the same
// name and switches to it. The replaced view is not stopped: its background work runs to
// its end, but its screen steps no longer change anything. UI loop only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "internal/tui/tui.hpp"
#include "internal/ui/market/market_view.hpp"
#include "internal/cloud/adapters.hpp"
#include "internal/ui/rent/rent_support.hpp"

namespace tarnwig::ui {

struct MarketLaunch {
  tui::Application* app = nullptr;  // REQUIRES: process-wide
  std::shared_ptr<tui::Pages> pages;
  std::shared_ptr<db::DB> db;
  cloud::Bindings bindings;
  std::shared_ptr<platform::TaskPool> tasks;  // null: the run's pool
  std::function<void()> onClose;              // switchPage("main")
  AddBoxFunc addBox;                          // addProvisioningBox
  UpdateBoxFunc updateBox;                    // updateBoxState
  std::function<void()> onRented;             // box refresh after a quick rent's creation
  std::function<void(const std::string&)> switchPage;
  // Test seams; default: the quick-rent form.
  std::function<void(const models::Offer&)> promptRent;
  OfferFetcher::Options fetch;
};

// handleMarket: a new MarketView on page "market", then switchPage("market").
std::shared_ptr<MarketView> launchMarket(const MarketLaunch& launch);

// prefetchMarketOffers of the App: the prefetch on a task of its own; `ended` runs on that
// task when it is over.
void startOfferPrefetch(platform::TaskPool& tasks, std::shared_ptr<db::DB> db, const cloud::Bindings& bindings,
                        std::function<void()> ended);

}  // namespace tarnwig::ui
