// The background offer prefetch: the market's live fetch on a record without a screen,
// run only when a usable provider has no cached offers at all. Runs on the calling task;
// nothing waits for it and it never touches the UI loop.
#pragma once

#include <memory>
#include <vector>

#include "internal/ui/offer_fetch.hpp"

namespace tarnwig::ui {

// True without a database, without any cached offer row, or when some source (in order,
// each probed only when its cloud has no cached row) is usable and has none.
bool shouldPrefetchOffers(db::DB* db, const std::vector<OfferSource>& sources);

// The whole prefetch: the decision, then a fresh headless fetch with locks of its own.
void prefetchMarketOffers(db::DB* db, const std::vector<OfferSource>& sources,
                          OfferFetcher::Options options = {});

}  // namespace tarnwig::ui
