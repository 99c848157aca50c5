/*
 * Opens the market page and starts the offer prefetch. launchMarket copies the launch settings
 * into MarketDeps, supplies a default rent prompt that opens the quick-rent form on the page
 * stack, replaces any earlier "market" page with the new view and switches to it.
 * startOfferPrefetch runs prefetchMarketOffers on a pool task.
 */
#include "internal/ui/market/market_launch.hpp"

#include "internal/ui/market/prefetch.hpp"
#include "internal/ui/rent/quickrent.hpp"

namespace tarnwig::ui {

std::shared_ptr<MarketView> launchMarket(const MarketLaunch& l) {
  MarketDeps deps;
  deps.app = l.app;
  deps.db = l.db;
  deps.sources = l.bindings;
  deps.tasks = l.tasks;
  deps.fetch.tasks = l.tasks;
  deps.fetch = l.fetch;
  deps.onClose = l.onClose;
  deps.addBox = l.addBox;
  deps.updateBox = l.updateBox;
  if (l.promptRent) {
    deps.promptRent = l.promptRent;
  } else {
    QuickRentDeps q;
    q.app = l.app;
    q.bindings = l.bindings;
    q.tasks = l.tasks;
    q.addBox = l.addBox;
    q.updateBox = l.updateBox;
    q.onRented = l.onRented;
    q.onClose = l.onClose;
    // The page stack keeps the view, so the view only refers to the stack.
    std::weak_ptr<tui::Pages> pages = l.pages;
    deps.promptRent = [q, pages](const models::Offer& offer) {
      // If the page stack is gone by the time an offer is chosen, nothing opens.
      auto stack = pages.lock();
      if (!stack) return;
      // Each call works on a copy of the captured settings, so the stack set here never sticks to
      // q.
      QuickRentDeps d = q;
      d.pages = std::move(stack);
      ShowQuickRent(d, offer);
    };
  }
  auto view = NewMarketView(std::move(deps));
  // Removing the earlier page runs the removed function set for it, which marks that older view
  // dropped.
  if (l.pages->HasPage("market")) l.pages->RemovePage("market");
  l.pages->AddPage("market", view->Show(), true, false);
  // The page keeps its view alive; leaving the stack tells the view it was dropped.
  l.pages->SetRemovedFunc("market", [view] { view->MarkDropped(); });
  if (l.switchPage) l.switchPage("market");
  // Runs after the switch so that the border colour follows where the focus landed.
  view->ApplyFocusStyles();
  return view;
}

void startOfferPrefetch(platform::TaskPool& tasks, std::shared_ptr<db::DB> db, const cloud::Bindings& bindings,
                        std::function<void()> ended) {
  // The task holds its own share of the database and a copy of the bindings, so neither depends on
  // the caller after this returns.
  tasks.Go([db = std::move(db), sources = bindings, ended = std::move(ended)] {
    prefetchMarketOffers(db.get(), sources);
    if (ended) ended();
  });
}

}  // namespace tarnwig::ui
